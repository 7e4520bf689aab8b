/*
 * Checks how a CLAP library is loaded, listed, described and unloaded, by comparing what
 * ClapPlugin and ClapPluginApi return with the entry calls that the test libraries record in a
 * journal. The fixture opens and clears the journal of one library before a test, because whole
 * call lists and exact counts are compared; tests of other libraries open a journal of their own.
 * Failed loads are read from the PluginException they throw, and log lines by capturing descriptor
 * 1 around the call. The remaining tests list installed i386 plug-ins and follow a library through
 * a PluginHost, from the first request to the unload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clap/ClapPlugin.h"
#include "clap/ClapPluginApi.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginMetadata.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/clap/TestClapJournal.h"
#include "support/clap/ZamClapPlugins.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Builds the path without looking at the disk. The name goes in without its suffix; files that
// don't end in .clap are spelled out by their tests.
std::string library(char const* name)
{
    return testBinaryDirectory() + "/" + name + ".clap";
}

// Turns the ids into std::string, so they compare with literals. `listed` takes the result of
// getPluginIds(), which tells a library that can't list from one with an empty list.
std::vector<std::string> idsOf(ClapPlugin& plugin, bool* listed = nullptr)
{
    std::vector<String> ids;
    bool const result = plugin.getPluginIds(ids);
    if (listed != nullptr) {
        *listed = result;
    }
    std::vector<std::string> texts;
    for (String const& id : ids) {
        texts.push_back(id.getStdString());
    }
    return texts;
}

class ClapPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() skips the test body, so no test compares against a journal
        // that could not be opened.
        ASSERT_TRUE(mJournal.isOpen());
        // Lines left by an earlier test of the same process would break the exact comparisons and
        // the counts.
        mJournal.clear();
    }

    std::string const mPath = library("TestClapPlugin");
    // Built from mPath, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    TestClapJournal mJournal{mPath};
};

} // namespace

TEST(ClapPluginApiTest, theFormatIsRegisteredAsClap)
{
    ClapPluginApi& api = ClapPluginApi::get();
    // Compared by address: the registry must hand out the singleton itself, as plugins and
    // metadata are also matched with their format by address.
    EXPECT_EQ(PluginApi::findPluginApi(PluginApi::CLAP), &api);
    EXPECT_EQ(api.getFormatId(), 2);
    EXPECT_STREQ(api.getName(), "CLAP");
    EXPECT_EQ(api.getPresetFileExtension(), nullptr);
}

TEST_F(ClapPluginTest, loadingInitialisesTheEntryAndAsksForTheFactoriesInOrder)
{
    SmartPtr<Plugin> loaded = ClapPluginApi::get().loadPluginFile(nullptr, String(mPath.c_str()));
    auto* plugin = static_cast<ClapPlugin*>(loaded.get());
    EXPECT_EQ(plugin->getPath().getStdString(), mPath);
    EXPECT_EQ(&plugin->getPluginApi(), &ClapPluginApi::get());
    EXPECT_NE(plugin->getLibraryHandle(), nullptr);
    EXPECT_NE(plugin->getPluginFactory(), nullptr);
    EXPECT_EQ(plugin->getInvalidationFactory(), mJournal.factory("invalidation"));
    EXPECT_EQ(plugin->getPresetDiscoveryFactory(), mJournal.factory("discovery")) << "the final id wins over the draft";
    EXPECT_EQ(plugin->getStateConverterFactory(), mJournal.factory("converter"));
    // The order counts: init comes before the first get_factory. Preset discovery is asked for
    // once, by its final id, because an answer to that one makes the draft id unnecessary.
    std::vector<std::string> const expected = {
        "entry.init " + mPath,
        "entry.get_factory clap.plugin-factory",
        "entry.get_factory clap.plugin-invalidation-factory/1",
        "entry.get_factory clap.preset-discovery-factory/2",
        "entry.get_factory clap.plugin-state-converter-factory/1",
    };
    EXPECT_EQ(mJournal.lines(), expected);

    // deinit runs once per load, whatever unloads it.
    plugin->unloadModule();
    // The second unload must do nothing, and the release of `loaded` below is a third chance for a
    // repeated deinit.
    plugin->unloadModule();
    EXPECT_EQ(plugin->getEntry(), nullptr);
    // Only compared with null: the factories belong to the library that was just unloaded, so
    // nothing may be called through them from here on.
    EXPECT_NE(plugin->getPluginFactory(), nullptr) << "the factories are kept";
    // `plugin` is a plain pointer borrowed from `loaded` and must not be used after this.
    loaded = nullptr;
    EXPECT_EQ(mJournal.linesStartingWith("entry.deinit").size(), 1u);
}

TEST_F(ClapPluginTest, listingSkipsNullIdlessAndVersionZeroDescriptors)
{
    SmartPtr<ClapPlugin> plugin = ClapPlugin::load(String(mPath.c_str()));
    bool listed = false;
    std::vector<std::string> ids;
    std::string const log = captureFd(1, [&] { ids = idsOf(*plugin, &listed); });
    EXPECT_TRUE(listed);
    // The ids keep the order of the factory, so the comparison is made without sorting.
    EXPECT_EQ(ids, (std::vector<std::string>{"tonvik.test.effect", "tonvik.test.instrument", "tonvik.test.noop",
                                             "tonvik.test.nofeatures"}));
    EXPECT_EQ(countOf(log, "Skip incompatible plugin version: 0.9.3"), 1u) << log;
    plugin = nullptr;
    EXPECT_EQ(mJournal.linesStartingWith("entry.deinit").size(), 1u) << "the destructor unloads the module";
}

TEST_F(ClapPluginTest, metadataComesFromTheDescriptor)
{
    SmartPtr<ClapPlugin> plugin = ClapPlugin::load(String(mPath.c_str()));
    struct Case {
        char const* id;
        char const* name;
        std::vector<int32_t> categories;
        std::vector<std::string> features;
    };
    // Categories are not made unique: audio-effect and analyzer give a 0 each and stereo gives
    // nothing, hence {0, 0}. In the same way synthesizer adds nothing to the 1 of instrument.
    Case const cases[] = {
        {"tonvik.test.effect", "Test Effect", {0, 0}, {"audio-effect", "analyzer", "stereo"}},
        {"tonvik.test.instrument", "Test Instrument", {1}, {"instrument", "synthesizer"}},
        // No features: no categories, which the metadata record turns into category 0.
        {"tonvik.test.nofeatures", "No Features", {0}, {}},
    };
    for (Case const& c : cases) {
        SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String(c.id));
        ASSERT_NE(metadata, nullptr) << c.id;
        EXPECT_EQ(metadata->getId().getStdString(), c.id);
        EXPECT_EQ(metadata->getName().getStdString(), c.name);
        EXPECT_EQ(metadata->getVendor().getStdString(), "Tonvik Tests");
        EXPECT_EQ(metadata->getVersion().getStdString(), "1.0.0");
        EXPECT_TRUE(metadata->getSubCategory().isEmpty());
        EXPECT_EQ(metadata->getFormat(), &ClapPluginApi::get());
        EXPECT_EQ(metadata->getCategories(), c.categories) << c.id;
        std::vector<std::string> features;
        for (String const& feature : metadata->getFeatures()) {
            features.push_back(feature.getStdString());
        }
        EXPECT_EQ(features, c.features) << c.id;
    }
    // An id has to match as a whole and in its case, so the beginning of a listed id, its
    // upper-case form and the empty string find nothing. The answer is null, not an exception.
    for (char const* unknown : {"tonvik.test", "tonvik.test.ancient", "TONVIK.TEST.EFFECT", ""}) {
        captureFd(1, [&] { EXPECT_EQ(plugin->createMetadata(String(unknown)), nullptr) << unknown; });
    }
}

TEST(ClapPluginCategoriesTest, featuresMapToCategoryCodesInOrder)
{
    struct Case {
        std::vector<char const*> features; // without the terminating null
        std::vector<int32_t> categories;
    };
    // The result follows the order of the features: instrument and note-effect give {1, 2}. Names
    // match exactly, so "Instrument" and "audio_effect" give no category.
    Case const cases[] = {
        {{"audio-effect", "analyzer", "stereo"}, {0, 0}},
        {{"stereo", "instrument", "note-effect"}, {1, 2}},
        {{"Instrument", "audio_effect", "synthesizer"}, {}},
        {{}, {}},
    };
    for (Case const& c : cases) {
        std::vector<char const*> features = c.features;
        // CLAP ends the features array with a null pointer. It is added before data() is taken,
        // since push_back may move the array.
        features.push_back(nullptr);
        clap_plugin_descriptor descriptor{};
        descriptor.features = features.data();
        EXPECT_EQ(ClapPlugin::categoriesFromFeatures(descriptor), c.categories);
    }
    // Here the features pointer itself is null, unlike the empty case above, whose array still
    // holds its terminating null.
    clap_plugin_descriptor none{};
    EXPECT_TRUE(ClapPlugin::categoriesFromFeatures(none).empty()) << "no features array";
}

TEST(ClapPluginLoadTest, brokenLibrariesFailWithTheirReason)
{
    std::string const failing = library("TestClapEntryFails");
    TestClapJournal journal(failing);
    ASSERT_TRUE(journal.isOpen());
    try {
        ClapPlugin::load(String(failing.c_str()));
        // Reached only when the load did not throw; without it a load that succeeds would pass
        // unnoticed.
        FAIL();
    } catch (PluginException const& e) {
        EXPECT_EQ(e.getErrorCode(), 0);
        EXPECT_EQ(e.getMessage().getStdString(),
                  "Failed to initialized CLAP plug-in " + failing + ": clap_plugin_entry->init() returned false");
    }
    // deinit is called although init returned false. The whole journal is compared, so a further
    // call into the library would show.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"entry.init " + failing, "entry.deinit"}))
        << "deinit before the library is closed, and no factory asked for";

    try {
        ClapPlugin::load(String((testBinaryDirectory() + "/libhostrig_test_noentry.so").c_str()));
        FAIL();
    } catch (PluginException const& e) {
        // Code 1 and a message without the path set this failure apart from the failed init above,
        // which has code 0.
        EXPECT_EQ(e.getErrorCode(), 1);
        EXPECT_EQ(e.getMessage().getStdString(), "Not a plug-in file");
    }

    std::string const missing = testBinaryDirectory() + "/Missing.clap";
    try {
        ClapPluginApi::get().loadPluginFile(nullptr, String(missing.c_str()));
        FAIL();
    } catch (PluginException const& e) {
        std::string const message = e.getMessage().getStdString();
        std::string const prefix = "Failed to load CLAP plug-in " + missing + ": ";
        // rfind() from position 0 tests for a prefix. The text after it comes from the system's
        // loader, so it only has to be there.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_GT(message.size(), prefix.size()) << "with the loader's text";
    }
}

TEST(ClapPluginLoadTest, incompleteFactoriesListNothingAndMakeNoInstance)
{
    std::string const drafts = library("TestClapDraftFactories");
    TestClapJournal journal(drafts);
    SmartPtr<ClapPlugin> noFactory = ClapPlugin::load(String(drafts.c_str()));
    EXPECT_EQ(noFactory->getPluginFactory(), nullptr);
    // With no answer to the final id the draft id is asked for as well, hence two discovery lines
    // in the journal.
    EXPECT_EQ(noFactory->getPresetDiscoveryFactory(), journal.factory("discovery-draft"));
    EXPECT_EQ(journal.linesStartingWith("entry.get_factory clap.preset-discovery-factory").size(), 2u);
    // Starts as true, so the false below can only come from getPluginIds().
    bool listed = true;
    EXPECT_TRUE(idsOf(*noFactory, &listed).empty());
    EXPECT_FALSE(listed);
    EXPECT_EQ(noFactory->createMetadata(String("tonvik.test.effect")), nullptr);
    EXPECT_EQ(noFactory->createInstance(
                  {1, PluginApi::CLAP, String(), String("tonvik.test.effect"), 48000, 64, true, 0, String(), String()}),
              nullptr);

    // This library has a factory that lists its plug-ins, so the null instance comes from the
    // absent create_plugin and not from an absent factory.
    SmartPtr<ClapPlugin> noCreate = ClapPlugin::load(String(library("TestClapNoCreate").c_str()));
    captureFd(1, [&] { EXPECT_EQ(idsOf(*noCreate).size(), 4u) << "listing needs no create_plugin"; });
    EXPECT_EQ(noCreate->createInstance(
                  {1, PluginApi::CLAP, String(), String("tonvik.test.effect"), 48000, 64, true, 0, String(), String()}),
              nullptr);
}

TEST(ClapPluginLoadTest, realPluginsListAndDescribeThemselves)
{
    // A process can load only libraries of its own word size, so a 64-bit build has nothing to
    // check here.
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed plug-ins are i386 binaries";
    }
    std::vector<std::string> const paths = zamClapLibraries();
    if (paths.empty()) {
        GTEST_SKIP() << "zam-plugins:i386 is not installed";
    }
    ASSERT_FALSE(paths.empty());
    for (std::string const& path : paths) {
        SmartPtr<ClapPlugin> plugin = ClapPlugin::load(String(path.c_str()));
        std::vector<std::string> const ids = idsOf(*plugin);
        ASSERT_EQ(ids.size(), 1u) << path;
        SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String(ids[0].c_str()));
        ASSERT_NE(metadata, nullptr) << path;
        EXPECT_FALSE(metadata->getName().isEmpty()) << path;
        EXPECT_FALSE(metadata->getVendor().isEmpty()) << path;
        EXPECT_FALSE(metadata->getFeatures().empty()) << path;
        if (path == "/usr/lib/clap/ZamComp.clap") {
            EXPECT_EQ(metadata->getName().getStdString(), "ZamComp");
            EXPECT_EQ(metadata->getCategories(), std::vector<int32_t>{0});
        }
    }
    // The number belongs to the installed package; a package with more or fewer plug-ins needs
    // another one.
    EXPECT_EQ(paths.size(), 17u);
}

TEST_F(ClapPluginTest, theHostLoadsClapFilesThroughTheFormatAndUnloadsThemOnce)
{
    ensureDisplay();
    PluginApi::registerPluginApi(&ClapPluginApi::get()); // other tests of the process may have replaced it
    SmartPtr<PluginHost> host = PluginHost::create();
    // The host keeps the plugin; this plain pointer is good until the unload below.
    Plugin* plugin = host->getPlugin(PluginApi::CLAP, String(mPath.c_str()));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(&plugin->getPluginApi(), &ClapPluginApi::get());
    EXPECT_EQ(static_cast<ClapPlugin*>(plugin)->getPluginHost(), host.get());
    EXPECT_EQ(host->getPlugin(PluginApi::CLAP, String(mPath.c_str())), plugin) << "loaded once";
    EXPECT_EQ(mJournal.linesStartingWith("entry.init").size(), 1u);
    EXPECT_THROW(host->getPlugin(PluginApi::CLAP, String(library("TestClapEntryFails").c_str())), PluginException);
    EXPECT_EQ(host->getPlugins().size(), 1u) << "a failed load leaves nothing behind";
    EXPECT_TRUE(host->getPluginsPendingUnload().empty());

    // No instance was made from the plugin, and this call drops it even though the pending list
    // was empty just before.
    captureFd(1, [&] { host->unloadPendingPlugins(); });
    EXPECT_TRUE(host->getPlugins().empty());
    EXPECT_EQ(mJournal.linesStartingWith("entry.deinit").size(), 1u);
    // The host has no plugin left, so its end must not add a second deinit.
    host = nullptr;
    EXPECT_EQ(mJournal.linesStartingWith("entry.deinit").size(), 1u);
}
