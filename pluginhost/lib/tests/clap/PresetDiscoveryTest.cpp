// Preset discovery in this process: the providers a library's discovery factory
// yields, what their indexers keep, the records they write, and the library cache.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/core/EndianMode.h"
#include "base/core/IOException.h"
#include "base/core/VectorOutputStream.h"
#include "clap/ClapPlugin.h"
#include "clap/presetdiscovery/PresetDiscovery.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/WireBytes.h"

using base::core::SmartPtr;
using base::core::String;
using preset_discovery::Library;

namespace {

std::string discoveryLibrary()
{
    return testBinaryDirectory() + "/TestClapDiscovery.clap";
}

// The test library, configured before its entry runs; createIndexers' answer in `offered`.
SmartPtr<Library> openLibrary(std::string const& providers, bool* offered = nullptr, std::string const& ids = "both",
                              std::string const& directory = "/nonexistent")
{
    // All three variables are set on every call, so a test never inherits a value from the one
    // before it.
    setenv("TONVIK_TEST_DISCOVERY", providers.c_str(), 1);
    setenv("TONVIK_TEST_DISCOVERY_IDS", ids.c_str(), 1);
    setenv("TONVIK_TEST_DISCOVERY_DIR", directory.c_str(), 1);
    SmartPtr<Library> library(new Library(ClapPlugin::load(String(discoveryLibrary()))));
    // The answer is false when the library has no discovery factory, and true when it has one,
    // even if no provider turns out usable.
    bool const created = preset_discovery::createIndexers(*library);
    if (offered != nullptr) {
        *offered = created;
    }
    return library;
}

// Keeps the order of the indexers, so comparing the result also checks that they follow the
// factory's order.
std::vector<std::string> providerIds(Library const& library)
{
    std::vector<std::string> ids;
    for (auto const& indexer : library.getIndexers()) {
        ids.push_back(indexer->id.getStdString());
    }
    return ids;
}

// An output stream that fails every write and counts the attempts.
class FailingStream : public base::core::OutputStream {
public:
    FailingStream() : base::core::OutputStream(nullptr, base::core::EndianMode::BigEndian) {}
    void writeBytes(uint8_t const*, uint32_t) override
    {
        // Counted before the throw, so the write that fails is included.
        ++attempts;
        throw base::core::IOException("the peer went away");
    }
    void flush() override {}
    void close() override {}
    int attempts = 0;
};

} // namespace

TEST(PresetDiscoveryTest, onlyProvidersWithAUsableDescriptorCreationAndInitBecomeIndexersInFactoryOrder)
{
    struct Case {
        char const* providers;
        std::vector<std::string> ids;
    };
    // The second case puts six unusable providers ahead of a good one, to show that a rejected
    // provider does not end the walk. The last has no providers at all, and the factory still
    // counts as offered.
    Case const cases[] = {
        {"full,noid,empty", {"tonvik.discovery.full", "tonvik.discovery.empty"}},
        {"nodesc,v0,nocreate,initfalse,novendor,badname,empty",
         {"tonvik.discovery.empty"}},
        {"", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.providers);
        bool offered = false;
        SmartPtr<Library> library = openLibrary(c.providers, &offered);
        EXPECT_TRUE(offered);
        EXPECT_EQ(providerIds(*library), c.ids);
        for (auto const& indexer : library->getIndexers()) {
            EXPECT_NE(indexer->getProvider(), nullptr);
            // Looking up an id has to give back the very object in the list, not an equal one.
            EXPECT_EQ(library->findIndexer(indexer->id), indexer.get());
        }
        // None of the cases leaves this provider usable: it is either not offered, or its init
        // fails and no indexer is kept.
        EXPECT_EQ(library->findIndexer(String("tonvik.discovery.initfalse")), nullptr);
    }
}

TEST(PresetDiscoveryTest, theDraftFactoryServesWhenTheFinalIdIsMissingAndNoFactoryAnswersFalse)
{
    for (char const* ids : {"final", "draft"}) {
        SCOPED_TRACE(ids);
        bool offered = false;
        SmartPtr<Library> library = openLibrary("empty", &offered, ids);
        EXPECT_TRUE(offered);
        EXPECT_EQ(providerIds(*library), std::vector<std::string>{"tonvik.discovery.empty"});
    }
    // Starts as true, so that the false expected below can only come from createIndexers.
    bool offered = true;
    SmartPtr<Library> none = openLibrary("full", &offered, "none");
    EXPECT_FALSE(offered);
    EXPECT_TRUE(none->getIndexers().empty());

    // The braces matter: with parentheses this line would declare a function. A library without a
    // plug-in has to answer false and not fail on the null pointer.
    Library withoutPlugin{SmartPtr<ClapPlugin>()};
    EXPECT_FALSE(preset_discovery::createIndexers(withoutPlugin));
}

TEST(PresetDiscoveryTest, indexerRecordsCarryTheDeclarationsWithNullAndInvalidTextsEmpty)
{
    SmartPtr<Library> library = openLibrary("full,nulltexts", nullptr, "both", "/presets");
    // Captures the written bytes in memory, so the record layout is checked without a service
    // process.
    std::vector<uint8_t> const written = writtenBytes([&](base::core::OutputStream& out) { library->writeIndexers(out); });
    WireBytes expected;
    expected.int32(2);
    // full: two locations, one file type, one sound pack
    expected.byte(40).text("tonvik.discovery.full").text("Full Provider").text("Tonvik Tests");
    expected.int32(2);
    expected.byte(42).text("Factory presets").int32(1).text("").int64(1);
    expected.byte(42).text("User presets").int32(0).text("/presets").int64(2);
    expected.int32(1);
    expected.byte(41).text("Test preset").text("Presets of the tests").text("tpreset");
    expected.int32(1);
    expected.byte(43)
        .text("pack1")
        .text("Pack One")
        .text("Tonvik Tests")
        .text("The first pack")
        .text("https://example.com/pack")
        .text("/images/pack.png")
        .int64(3)
        .int64(1700000000);
    // nulltexts: every null or undecodable text is empty, and still declared
    expected.byte(40).text("tonvik.discovery.nulltexts").text("Null Texts").text("Tonvik Tests");
    expected.int32(1);
    expected.byte(42).text("").int32(0).text("/presets").int64(0);
    // Two file types are declared, one with only a name and one without a name. The count includes
    // both, so a reader must not take an empty text for a missing record.
    expected.int32(2);
    expected.byte(41).text("Null").text("").text("");
    expected.byte(41).text("").text("ok").text("x");
    expected.int32(1);
    expected.byte(43).text("").text("").text("").text("").text("").text("").int64(0).int64(0);
    EXPECT_EQ(written, expected.bytes);
}

TEST(PresetDiscoveryTest, aFailedWriteIsRaisedOnlyAfterTheProviderReturnedAndStopsTheRecords)
{
    SmartPtr<Library> library = openLibrary("full");
    // The next step uses the first indexer, so the test stops here if there is none.
    ASSERT_EQ(library->getIndexers().size(), 1u);
    FailingStream out;
    // The provider reports through C callbacks, which an exception must not unwind. The failure
    // therefore has to be kept until the provider has returned, and only then thrown to the
    // caller.
    EXPECT_THROW(preset_discovery::MetadataSender::crawl(*library->getIndexers()[0], 0, String("/p/a.tpreset"), out),
                 base::core::IOException);
    // This preset sets off a whole series of callbacks, so a sender that went on writing after the
    // failure would reach a higher count.
    EXPECT_EQ(out.attempts, 1) << "callbacks after the failure write nothing";
}

TEST(PresetDiscoveryTest, theLibraryCacheDropsTheLeastRecentlyUsedBeyondItsCapacity)
{
    preset_discovery::LibraryCache cache;
    std::vector<SmartPtr<Library>> libraries;
    // The <= makes one library more than fits. The index 16 used below is that extra one, which
    // holds only while CAPACITY is 16.
    for (size_t i = 0; i <= preset_discovery::LibraryCache::CAPACITY; ++i) {
        libraries.emplace_back(new Library(SmartPtr<ClapPlugin>()));
    }
    auto path = [](size_t i) { return String(("/lib" + std::to_string(i) + ".clap").c_str()); };
    for (size_t i = 0; i < preset_discovery::LibraryCache::CAPACITY; ++i) {
        cache.put(path(i), libraries[i]);
    }
    // A lookup counts as use. From oldest to newest the order is now 1, 2, up to 15, then 0, so
    // the next put drops 1 and not 0.
    EXPECT_EQ(cache.find(path(0)).get(), libraries[0].get()) << "now the most recently used";
    cache.put(path(16), libraries[16]);
    EXPECT_EQ(cache.size(), preset_discovery::LibraryCache::CAPACITY);
    EXPECT_EQ(cache.find(path(1)), nullptr) << "the least recently used went";
    EXPECT_EQ(cache.find(path(0)).get(), libraries[0].get());
    EXPECT_EQ(cache.find(path(16)).get(), libraries[16].get());
    // The one reference left is the vector's own.
    EXPECT_EQ(libraries[1]->getRefCount(), 1) << "the cache let go of it";

    // The same library is now held under two paths, 0 and 2. Entries go by path, so the size stays
    // the same and nothing else is pushed out.
    cache.put(path(0), libraries[2]);
    EXPECT_EQ(cache.find(path(0)).get(), libraries[2].get()) << "a path is replaced, not added";
    EXPECT_EQ(cache.size(), preset_discovery::LibraryCache::CAPACITY);
}
