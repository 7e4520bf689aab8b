// VST3 modules: where a bundle's module lies, the load failures, the class catalogue
// and metadata of a test module in its variants, the module's exit, and the zam
// bundles (i386 only: they are 32-bit modules).
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginMetadata.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst3/Vst3Plugin.h"
#include "vst3/Vst3PluginApi.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::TemporaryDirectory;

namespace {

using Names = std::vector<std::string>;

// Held as a std::string so that the expected paths below can join it to literals with +.
std::string const ARCH = Vst3Plugin::ARCHITECTURE_FOLDER;
// Class ids in the text form that getPluginIds returns. The tests compare them as whole strings,
// so the 32 digits and their upper case must match exactly.
std::string const SYNTH_ID = "0123456789ABCDEF0011223344556677";
std::string const DELAY_ID = "FEDCBA9876543210A0B0C0D0E0F00010";

// Gives the bare module file, outside any bundle. Tests load it directly when the module should be
// its own path, and makeBundle uses it as the target of its link.
std::string testModule(std::string const& name)
{
    return testBinaryDirectory() + "/" + name + ".so";
}

// A bundle "<name>.vst3" in `directory` whose module is the test module `module`.
std::string makeBundle(TemporaryDirectory const& directory, std::string const& name, std::string const& module)
{
    // The module inside must carry the bundle's stem, because that is the name getModulePath
    // derives. With name "Refusing" and module "TestVst3ModuleEntryFalse", the link
    // Refusing.vst3/Contents/<ARCH>/Refusing.so points to TestVst3ModuleEntryFalse.so.
    std::string const bundle = directory.file(name + ".vst3");
    std::string const folder = bundle + "/Contents/" + ARCH;
    EXPECT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // A link rather than a copy lets one test module appear under any bundle name, and load errors
    // then quote the link's path, not the target's.
    EXPECT_EQ(symlink(testModule(module).c_str(), (folder + "/" + name + ".so").c_str()), 0);
    return bundle;
}

// Goes through the API singleton, as a host would, and lets a load failure escape as an exception.
// The cast is unchecked: it relies on this API producing Vst3Plugin objects. The returned pointer
// is built while the local one still holds the object.
SmartPtr<Vst3Plugin> load(std::string const& path)
{
    SmartPtr<Plugin> plugin = Vst3PluginApi::getInstance().loadPluginFile(nullptr, String(path.c_str()));
    return SmartPtr<Vst3Plugin>(static_cast<Vst3Plugin*>(plugin.get()));
}

// Turns a load failure into its message. The code is written only when an exception was caught, so
// after a successful load the caller still sees its old value. Exceptions not derived from
// PluginException pass through and fail the test.
std::string loadError(std::string const& path, int32_t* code = nullptr)
{
    try {
        load(path);
    } catch (PluginException const& exception) {
        if (code != nullptr) {
            *code = exception.getErrorCode();
        }
        return exception.getMessage().getStdString();
    }
    // A text that no expected message equals, so an unexpected success shows up in the failed
    // comparison.
    return "(loaded)";
}

// Keeps the plug-in's order, so tests that compare the whole list also check the order of the
// classes. A failed query is recorded, and whatever ids were filled in are still returned.
Names idsOf(Plugin& plugin)
{
    std::vector<String> ids;
    EXPECT_TRUE(plugin.getPluginIds(ids));
    Names names;
    for (String const& id : ids) {
        names.push_back(id.getStdString());
    }
    return names;
}

// A plain copy of the metadata, so that one comparison covers everything. The defaulted equality
// compares every field, including the order of the codes.
struct Metadata {
    std::string vendor, name, id, version, category;
    std::vector<int32_t> codes;
    bool operator==(Metadata const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Metadata. Without it a failed comparison would print raw bytes.
void PrintTo(Metadata const& m, std::ostream* out)
{
    *out << "{" << m.vendor << ", " << m.name << ", " << m.id << ", " << m.version << ", " << m.category << ", "
         << ::testing::PrintToString(m.codes) << "}";
}

// The values are matched to the fields of Metadata by position. Five of them are strings, so
// swapping two here or in the struct would still compile and only break the comparisons.
Metadata metadataOf(Plugin& plugin, std::string const& id)
{
    SmartPtr<PluginMetadata> metadata = plugin.createMetadata(String(id.c_str()));
    EXPECT_EQ(metadata->getFormat(), &Vst3PluginApi::getInstance());
    return {metadata->getVendor().getStdString(),  metadata->getName().getStdString(),
            metadata->getId().getStdString(),      metadata->getVersion().getStdString(),
            metadata->getSubCategory().getStdString(), metadata->getCategories()};
}

// Asks the module itself for its counters through an exported function. The library must still be
// open: after closeLibrary the handle is null and no longer stands for this module.
std::vector<int> countsOf(Vst3Plugin& plugin)
{
    auto counts = reinterpret_cast<void (*)(int*)>(dlsym(plugin.getLibraryHandle(), "testVst3ModuleCounts"));
    // The exported function receives no length, so the buffer must have room for all it writes.
    // The -1 values remain if the symbol is absent, and they match none of the expected lists.
    std::vector<int> values(4, -1);
    if (counts != nullptr) {
        counts(values.data());
    }
    return values;
}

} // namespace

TEST(Vst3PluginTest, theFormatIsVst3)
{
    Vst3PluginApi& api = Vst3PluginApi::getInstance();
    EXPECT_EQ(api.getFormatId(), 1);
    EXPECT_STREQ(api.getName(), "VST 3");
    EXPECT_STREQ(api.getPresetFileExtension(), "vstpreset");
}

TEST(Vst3PluginTest, aBundleHoldsItsModuleInTheArchitectureFolderAndAFileIsItsOwnModule)
{
    TemporaryDirectory directory;
    ASSERT_EQ(mkdir(directory.file("Foo.vst3").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(directory.file(".vst3").c_str(), 0700), 0);
    std::ofstream(directory.file("Foo.so")) << "x";
    struct Case {
        std::string path;
        std::string module;
    };
    // These paths show that the module need not exist: /nonexistent/Bar.vst3 still maps to
    // Contents/<ARCH>/Bar.so inside it, while /nonexistent/Abcd, without the suffix, stays as it
    // is. A bundle named just ".vst3" has an empty stem, which leaves ".so" as the module name.
    for (Case const& c : std::vector<Case>{
             {directory.file("Foo.vst3"), directory.file("Foo.vst3/Contents/" + ARCH + "/Foo.so")},
             {directory.file(".vst3"), directory.file(".vst3/Contents/" + ARCH + "/.so")},
             {directory.file("Foo.so"), directory.file("Foo.so")},
             {"/nonexistent/Abcd", "/nonexistent/Abcd"},
             {"/nonexistent/Bar.vst3", "/nonexistent/Bar.vst3/Contents/" + ARCH + "/Bar.so"},
         }) {
        EXPECT_EQ(Vst3Plugin::getModulePath(String(c.path.c_str())).getStdString(), c.module) << c.path;
    }
}

TEST(Vst3PluginTest, loadFailuresTellTheirCauseInTheirOwnWords)
{
    TemporaryDirectory directory;
    std::string const missing = directory.file("Missing.vst3");
    // Starts at a value that no case expects, so the 0 checked below must have come from the
    // exception.
    int32_t code = -1;
    std::string message = loadError(missing, &code);
    // rfind with position 0 is a starts-with test. Only the beginning is compared because the rest
    // of the text comes from the dynamic loader.
    EXPECT_EQ(message.rfind("Failed to load VST 3 plug-in " + missing + ": " + missing + "/Contents/" + ARCH +
                                "/Missing.so: cannot open shared object file",
                            0),
              0u)
        << message;
    EXPECT_EQ(code, 0);

    // The library opens but offers no plug-in entry, which is told apart from a failed open by
    // code 1 instead of 0.
    EXPECT_EQ(loadError(testBinaryDirectory() + "/libhostrig_test_noentry.so", &code), "Not a plug-in file");
    EXPECT_EQ(code, 1);

    std::string const refusing = makeBundle(directory, "Refusing", "TestVst3ModuleEntryFalse");
    EXPECT_EQ(loadError(refusing), "Failed to initialized VST plug-in " + refusing + "/Contents/" + ARCH +
                                       "/Refusing.so: ModuleEntry() returned false");
    EXPECT_EQ(loadError(testModule("TestVst3ModuleNullFactory")), "VST 3 entry function returned a null factory");
}

TEST(Vst3PluginTest, theCatalogueListsAudioModuleClassesWithTheFactoryVendorAndTheirCategories)
{
    TemporaryDirectory directory;
    SmartPtr<Vst3Plugin> plugin = load(makeBundle(directory, "Test", "TestVst3Module"));
    EXPECT_EQ(idsOf(*plugin), (Names{SYNTH_ID, DELAY_ID}));
    EXPECT_EQ(metadataOf(*plugin, SYNTH_ID),
              (Metadata{"Tonvik Tests", "Test Synth", SYNTH_ID, "1.2.3", "Synth / Sampler", {1, 1}}));
    EXPECT_EQ(metadataOf(*plugin, DELAY_ID), (Metadata{"Tonvik Tests", "Test Delay", DELAY_ID, "0.9", "Delay / Tape", {0}}));
    // Two classes: an empty id names none of them.
    EXPECT_EQ(metadataOf(*plugin, ""), (Metadata{"Tonvik Tests", "", "", "", "", {0}}));
    // Three sub-category words are kept here, although the display text above shows two and the
    // codes are also two. Neither is a one-to-one image of the words.
    EXPECT_EQ(plugin->getSubCategories(String(SYNTH_ID.c_str())).size(), 3u);
    // The last counter is the one that unloading raises, so it is still 0 while the plug-in is
    // loaded.
    EXPECT_EQ(countsOf(*plugin), (std::vector<int>{1, 1, 1, 0}));
}

TEST(Vst3PluginTest, aPlainFactoryLoadsWithoutEntryFunctionsOrExtendedInformation)
{
    SmartPtr<Vst3Plugin> plugin = load(testModule("TestVst3ModulePlain"));
    // Without the extended factory interface, version and category stay empty in the metadata
    // below, while the vendor is still known and the codes fall back to {0}.
    EXPECT_EQ(plugin->getFactory2(), nullptr);
    EXPECT_EQ(idsOf(*plugin), Names{SYNTH_ID});
    // The only class stands for the empty id.
    EXPECT_EQ(metadataOf(*plugin, ""), (Metadata{"Tonvik Tests", "Test Synth", SYNTH_ID, "", "", {0}}));
    // The first two counters stay 0 here, unlike in the module that has entry functions.
    EXPECT_EQ(countsOf(*plugin), (std::vector<int>{0, 0, 1, 0}));
}

TEST(Vst3PluginTest, unloadingReleasesTheFactoryAndExitsTheModuleOnce)
{
    SmartPtr<Vst3Plugin> plugin = load(testModule("TestVst3Module"));
    // Only the module is shut down. The library stays open, which is what lets countsOf read the
    // counters afterwards.
    plugin->unloadModule();
    EXPECT_EQ(plugin->getFactory(), nullptr);
    EXPECT_EQ(countsOf(*plugin), (std::vector<int>{1, 1, 1, 1}));
    // A second call must not run the module's exit again, so the last counter stays at 1.
    plugin->unloadModule();
    EXPECT_EQ(countsOf(*plugin), (std::vector<int>{1, 1, 1, 1}));
    plugin->closeLibrary();
    EXPECT_EQ(plugin->getLibraryHandle(), nullptr);
}

TEST(Vst3PluginTest, theTestPlugInsBundlesListTheirProcessorsAndBreakAsTheySay)
{
    SmartPtr<Vst3Plugin> plugin = load(testVst3BundlePath());
    Names const ids = idsOf(*plugin);
    // Membership is enough here, so the test does not depend on the order of the bundle's classes
    // or on others being added.
    auto const has = [&](std::string const& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    EXPECT_TRUE(has(testVst3ClassId("single")));
    EXPECT_TRUE(has(testVst3ClassId("separate")));
    // Controller classes are not plug-ins of their own.
    EXPECT_FALSE(has(testVst3ClassId("separate", true)));
    EXPECT_FALSE(has(testVst3ClassId("fallback", true)));
    EXPECT_EQ(metadataOf(*plugin, testVst3ClassId("separate")).category, "Delay");

    EXPECT_EQ(loadError(testVst3BundlePath("TestVst3EntryFails")),
              "Failed to initialized VST plug-in " + testVst3ModulePath("TestVst3EntryFails") +
                  ": ModuleEntry() returned false");
    EXPECT_EQ(loadError(testVst3BundlePath("TestVst3NullFactory")), "VST 3 entry function returned a null factory");
    // The temporary smart pointer lives until the end of the full expression, so the reference
    // passed to idsOf stays valid throughout the call.
    EXPECT_FALSE(idsOf(*load(testVst3BundlePath("TestVst3NoEntry"))).empty());
}

TEST(Vst3PluginTest, categoryNamesAndCodesFollowTheSubCategories)
{
    struct Case {
        Names words;
        std::vector<int32_t> metadataCodes;
        std::vector<int32_t> instanceCodes;
    };
    // Words are matched by substring and without regard to case, and unmatched words add nothing.
    // In the fourth case INSTRUMENT gives 1, Sampler nothing, fx 0 and WavetableSYNTHesis 1, hence
    // {1, 0, 1} in input order.
    for (Case const& c : std::vector<Case>{
             {{"Instrument", "Synth"}, {1, 1}, {1, 1}},
             {{"Fx", "Delay"}, {0}, {0}},
             {{"Generator"}, {0}, {}},
             {{"INSTRUMENT", "Sampler", "fx", "WavetableSYNTHesis"}, {1, 0, 1}, {1, 0, 1}},
             {{}, {0}, {}},
         }) {
        std::vector<String> words;
        for (std::string const& word : c.words) {
            words.push_back(String(word.c_str()));
        }
        // The flag matters only when no word matched: metadata then reports {0}, while an instance
        // reports an empty list, as "Generator" and the empty word list show.
        EXPECT_EQ(Vst3Plugin::categoriesFromSubCategories(words, false), c.metadataCodes)
            << ::testing::PrintToString(c.words);
        EXPECT_EQ(Vst3Plugin::categoriesFromSubCategories(words, true), c.instanceCodes)
            << ::testing::PrintToString(c.words);
    }
}

#if defined(__i386__)

TEST(Vst3PluginTest, zamCompListsItsProcessorWithTheFactoryVendor)
{
    // Depends on the bundle being installed at this path. If it is not, load throws and the test
    // fails rather than being skipped.
    SmartPtr<Vst3Plugin> plugin = load("/usr/lib/vst3/ZamComp.vst3");
    EXPECT_EQ(idsOf(*plugin), Names{"2046504473616C63504D435A00000000"});
    Metadata const metadata = metadataOf(*plugin, "2046504473616C63504D435A00000000");
    EXPECT_EQ(metadata.vendor, "Damien Zammit");
    EXPECT_EQ(metadata.version, "4.1.0");
    EXPECT_EQ(metadata.category, "Dynamics / Mono");
    EXPECT_EQ(metadata.codes, std::vector<int32_t>{0});
    EXPECT_EQ(metadata.name, "ZamComp");
}

TEST(Vst3PluginTest, everyInstalledBundleLists)
{
    DIR* directory = opendir("/usr/lib/vst3");
    ASSERT_NE(directory, nullptr);
    int bundles = 0;
    while (dirent* entry = readdir(directory)) {
        std::string const name = entry->d_name;
        // The length is checked first because size() - 5 would wrap around for short names such as
        // "." and "..", and substr would then throw.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".vst3") {
            continue;
        }
        ++bundles;
        SmartPtr<Vst3Plugin> plugin = load("/usr/lib/vst3/" + name);
        Names const ids = idsOf(*plugin);
        // Has to be fatal, since front() on an empty list is undefined.
        ASSERT_FALSE(ids.empty()) << name;
        Metadata const metadata = metadataOf(*plugin, ids.front());
        EXPECT_FALSE(metadata.name.empty()) << name;
        EXPECT_EQ(metadata.vendor, "Damien Zammit") << name;
        // The module is exited before its library is closed, because its exit code must still be
        // mapped when it runs. Doing both here ends each bundle before the next one is loaded.
        plugin->unloadModule();
        plugin->closeLibrary();
    }
    closedir(directory);
    // Guards against a loop that passes because it found few bundles or none.
    EXPECT_GE(bundles, 17);
}

#endif
