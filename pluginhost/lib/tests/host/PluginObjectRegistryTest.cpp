/*
 * Checks that a growing id-to-object array keeps its entries, owns them by reference and can be
 * read from other threads while it grows. Item counts its live objects in a counter outside the
 * registry, so a leaked or early released reference shows up as a wrong count. The first test
 * works through growth, removal and refused ids, and the second lets reader threads race a writer.
 * The last one covers the error codes and cloning of the exceptions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/Object.h"
#include "plugin/host/PluginObjectRegistry.h"
#include "plugin/plugins/NotAPluginException.h"

namespace {

class Item : public base::core::Object {
public:
    explicit Item(std::atomic<int>& live) : mLive(live) { ++mLive; }
    ~Item() override { --mLive; }
    std::atomic<int>& mLive;
};

} // namespace

TEST(PluginObjectRegistryTest, growsKeepsEntriesAndAnswersNullOutsideIt)
{
    std::atomic<int> live{0};
    {
        // The inner scope ends the registry before the last check, so that every Item it still
        // owns must be gone when the counter is read.
        PluginObjectRegistry<Item> registry(nullptr, 4);
        Item* items[4];
        for (int i = 0; i < 4; ++i) {
            items[i] = new Item(live);
            registry.add(i, items[i]);
        }
        EXPECT_EQ(registry.getCapacity(), 4);
        Item* four = new Item(live);
        registry.add(4, four);
        EXPECT_EQ(registry.getCapacity(), 9); // max(4 + 5, 8)
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(registry.get(i), items[i]);
        }
        registry.add(20, new Item(live));
        // Doubling the capacity of 9 gives only 18, too little for id 20, so the id plus 5
        // decides.
        EXPECT_EQ(registry.getCapacity(), 25); // max(20 + 5, 18)
        EXPECT_EQ(registry.get(4), four);
        EXPECT_EQ(registry.get(7), nullptr);
        EXPECT_EQ(registry.get(25), nullptr);
        EXPECT_EQ(registry.get(1 << 30), nullptr);
        EXPECT_EQ(registry.get(-1), nullptr);
        // Ids 0 to 4 and id 20 are held; the empty slots between them do not count.
        EXPECT_EQ(registry.getObjects().size(), 6u);
        EXPECT_EQ(live.load(), 6);

        registry.remove(2);
        EXPECT_EQ(registry.get(2), nullptr);
        EXPECT_EQ(live.load(), 5) << "the registry held the only reference";
        EXPECT_EQ(registry.getObjects().size(), 5u);
        registry.remove(2); // holds nothing: no change
        registry.remove(100);
        EXPECT_EQ(registry.getObjects().size(), 5u);
        EXPECT_EQ(registry.getObjects()[2].get(), items[3]) << "order of the others kept";

        base::core::SmartPtr<Item> refused(new Item(live));
        EXPECT_THROW(registry.add(-1, refused.get()), PluginException);
        // An id from the wire so large that the array could not be held (or sized).
        EXPECT_THROW(registry.add(2147483647, refused.get()), PluginException);
        // Only the local pointer still counts: a refused add must not keep a reference.
        EXPECT_EQ(refused->getRefCount(), 1);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(PluginObjectRegistryTest, readersOnOtherThreadsSeeValidEntriesWhileItGrows)
{
    std::atomic<int> live{0};
    PluginObjectRegistry<Item> registry(nullptr, 4);
    Item* first = new Item(live);
    registry.add(0, first);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (registry.get(0) != first) {
                    ++wrong;
                }
                // The result is not compared, since it changes from null to an item once id 1000
                // is added.
                registry.get(1000); // reads past the end too
            }
        });
    }
    for (int id = 1; id < 2000; ++id) {
        registry.add(id, new Item(live));
    }
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(registry.getCapacity(), 2000);
}

TEST(PluginExceptionTest, errorCodesAndClones)
{
    PluginException plain(base::core::String("broken"));
    EXPECT_EQ(plain.getErrorCode(), 0);
    NotAPluginException notAPlugin;
    EXPECT_EQ(notAPlugin.getErrorCode(), 1);
    EXPECT_EQ(notAPlugin.getMessage(), "Not a plug-in file");
    // A clone of the subclass without a clone of its own is a plain PluginException.
    base::core::SmartPtr<base::core::Exception> clone(notAPlugin.clone());
    auto* pluginClone = dynamic_cast<PluginException*>(clone.get());
    ASSERT_NE(pluginClone, nullptr);
    EXPECT_EQ(pluginClone->getErrorCode(), 0);
    EXPECT_EQ(pluginClone->getMessage(), "Not a plug-in file");
}
