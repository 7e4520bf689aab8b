/*
 * Exercises intrusive reference counting: the count lives inside the object, SmartPtr handles
 * raise and lower it, and a return to zero triggers deletion. The helper classes report
 * destruction through a caller's int or a flag, so a test can tell a released reference from a
 * deleted object. The cases run from copies, moves and assignments to stack objects, refused
 * deletion and concurrent use. Driving the count to its limit ends the process, so that case runs
 * in a child.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/core/Object.h"
#include "base/core/RefCountable.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "support/ChildRun.h"

using base::core::Object;
using base::core::RefCountable;
using base::core::SmartPtr;
using base::core::String;

namespace {

// Counts its destructions into a caller's counter.
class Tracked : public Object {
public:
    // The counter is borrowed and must outlive the object. Tests declare it before their pointers,
    // since locals are destroyed in reverse order.
    explicit Tracked(int* deletions) : mDeletions(deletions) {}
    ~Tracked() override { ++*mDeletions; }

    // Lets one object own another, so destroying the first releases the second.
    SmartPtr<Tracked> mNext;

private:
    int* mDeletions;
};

// Refuses deletion at count zero and only records a call to doDeleteObject, so an instance can be
// a plain local variable.
class Kept : public Object {
public:
    bool shouldDeleteWhenNoLongerReferenced() override { return false; }
    void doDeleteObject() override { mDeleteCalled = true; }
    bool mDeleteCalled = false;
};

class Light : public RefCountable {
public:
    explicit Light(int* deletions) : mDeletions(deletions) {}
    ~Light() override { ++*mDeletions; }

private:
    int* mDeletions;
};

} // namespace

TEST(ObjectTest, CountsAndDeletesOnce)
{
    int deletions = 0;
    auto* object = new Tracked(&deletions);
    // A new object starts at 0, not 1: the raw pointer holds no reference, and the first SmartPtr
    // supplies it.
    EXPECT_EQ(object->getRefCount(), 0);
    {
        SmartPtr<Tracked> first(object);
        EXPECT_EQ(object->getRefCount(), 1);
        SmartPtr<Tracked> second = first;
        EXPECT_EQ(object->getRefCount(), 2);
        SmartPtr<Object> base = second;
        EXPECT_EQ(object->getRefCount(), 3);
        // A move hands over the reference instead of adding one, so first, base and moved make up
        // the 3.
        SmartPtr<Tracked> moved = std::move(second);
        EXPECT_TRUE(second.isNull());
        EXPECT_EQ(object->getRefCount(), 3);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(ObjectTest, SelfAssignmentKeepsTheOnlyReference)
{
    int deletions = 0;
    SmartPtr<Tracked> ptr(new Tracked(&deletions));
    Tracked* raw = ptr.get();
    // With a count of 1, releasing before counting up would reach zero and delete the very object
    // being assigned.
    ptr = raw;
    ptr = ptr;
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(ptr->getRefCount(), 1);
    ptr = nullptr;
    EXPECT_EQ(deletions, 1);
}

TEST(ObjectTest, AssigningAPointerTheOldTargetOwns)
{
    // The new target must be counted up before the old one is released.
    int deletions = 0;
    SmartPtr<Tracked> head(new Tracked(&deletions));
    head->mNext = new Tracked(&deletions);
    // The source pointer is a member of the object being released. Afterwards the first object is
    // gone and the second, freed from mNext, is held by head alone.
    head = head->mNext;
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(head->getRefCount(), 1);
}

TEST(ObjectTest, StackObjectsAreNeverDeleted)
{
    int deletions = 0;
    {
        Tracked onStack(&deletions);
        // Leaves one reference that no SmartPtr owns: a and b raise the count from 1 to 3 and
        // bring it back to 1, so zero is not reached and the destructor runs once, at scope end.
        onStack.allocatedOnStack();
        {
            SmartPtr<Tracked> a(&onStack);
            SmartPtr<Tracked> b(&onStack);
        }
        EXPECT_EQ(onStack.getRefCount(), 1);
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(ObjectTest, RefusedDeletionLeavesTheObjectAlive)
{
    Kept kept;
    {
        SmartPtr<Kept> ptr(&kept);
    }
    // The count does reach zero, but the refusal is asked for first, so doDeleteObject is not
    // called.
    EXPECT_EQ(kept.getRefCount(), 0);
    EXPECT_FALSE(kept.mDeleteCalled);
}

TEST(ObjectTest, DefaultTextIsClassNameAndAddress)
{
    int deletions = 0;
    SmartPtr<Tracked> object(new Tracked(&deletions));
    base::core::StringBuilder expected(object->getClassName());
    expected.append(U'@');
    expected.append(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(object.get())), 16);
    EXPECT_EQ(object->asString(), String(expected));
    EXPECT_FALSE(object->asString().startsWith(String("@")));
    // The address is printed in base 16 without padding, so no zero may follow the @.
    EXPECT_EQ(object->asString().indexOf(String("@0")), base::core::NOT_FOUND);
    SmartPtr<Object> plain(new Object());
    // The name is the mangled form of base::core::Object under the Itanium C++ ABI, so this line
    // holds only for compilers that use it.
    EXPECT_STREQ(plain->getClassName(), "N4base4core6ObjectE");
    EXPECT_EQ(plain->getObject(), plain.get());
}

TEST(ObjectTest, RefCountableDeletesAtZero)
{
    int deletions = 0;
    {
        SmartPtr<Light> a(new Light(&deletions));
        SmartPtr<Light> b = a;
        EXPECT_EQ(a->getRefCount(), 2);
        a.reset();
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(ObjectTest, ConcurrentReferencesDeleteExactlyOnce)
{
    int deletions = 0;
    SmartPtr<Tracked> shared(new Tracked(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Capturing by value gives each thread a reference of its own, which is gone once the
        // thread has been joined.
        threads.emplace_back([copy = shared]() mutable {
            for (int i = 0; i < 10000; ++i) {
                // Eight threads make 80000 such pairs of count changes; one lost update would
                // leave the final count off or delete the object early.
                SmartPtr<Tracked> local = copy;
                local.reset();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared->getRefCount(), 1);
    shared.reset();
    EXPECT_EQ(deletions, 1);
}

TEST(ObjectTest, SmartPtrComparesAndCasts)
{
    int deletions = 0;
    SmartPtr<Tracked> a(new Tracked(&deletions));
    SmartPtr<Object> base = a;
    EXPECT_TRUE(base == a);
    EXPECT_TRUE(a == a.get());
    EXPECT_FALSE(a == nullptr);
    EXPECT_TRUE(SmartPtr<Tracked>() == nullptr);
    EXPECT_EQ(base.dynamicCast<Tracked>().get(), a.get());
    EXPECT_TRUE(base.dynamicCast<Kept>().isNull());
    EXPECT_EQ(base.staticCast<Tracked>().get(), a.get());
}

TEST(ObjectTest, OverAlignedClassesGetTheirAlignment)
{
    // A cache-line aligned member, as lock-free structures have.
    class CacheAligned : public Object {
    public:
        alignas(64) std::atomic<std::uint64_t> mCounter{0};
    };
    std::vector<SmartPtr<CacheAligned>> objects;
    for (int i = 0; i < 16; ++i) {
        objects.emplace_back(new CacheAligned());
        // All sixteen objects stay alive together and so have different addresses, which makes
        // passing by chance unlikely.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(objects.back().get()) % 64, 0u);
        objects.back()->mCounter.fetch_add(1);
    }
}

TEST(ObjectTest, ACountReachingTheDeletedMarkEndsTheProcessLoudly)
{
    base::core::testing::ChildResult const result = base::core::testing::runInChild([] {
        int deletions = 0;
        auto* object = new Tracked(&deletions);
        int const lastGood = (1 << 24) - 1; // one below the mark 0xFF000000 can hold
        for (int i = 0; i < lastGood; ++i) {
            object->incrementRefCount();
        }
        if (object->getRefCount() != lastGood) {
            return 10;
        }
        object->incrementRefCount(); // the count would now read as a deleted object's
        return 11;
    });
    // Status 10 means the count was already wrong, 11 that the last increment returned. Both mean
    // the child survived; a signal or another status is accepted.
    EXPECT_FALSE(result.exited && (result.exitStatus == 10 || result.exitStatus == 11))
        << "status " << result.exitStatus << result.err;
    EXPECT_NE((result.out + result.err).find("Fatal state: Reference count of the object at "), std::string::npos)
        << result.out << result.err;
    // The count is printed in hexadecimal: 1000000 is 1 << 24, one more than lastGood, which is
    // 16777215.
    EXPECT_NE((result.out + result.err).find(" reached 1000000: too many references"), std::string::npos)
        << result.out << result.err;
}
