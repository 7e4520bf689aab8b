/*
 * Loads test plug-ins built beside the test binary through the VST 2 format object and checks how
 * their ids are listed, how effects are made and closed, and what the host callback answers when
 * no instance exists. Listing a plain library leaves one open effect cached in the plugin object;
 * it can be taken once, and whoever takes it must send effClose while the library is still loaded.
 * Shell libraries instead list several ids and keep nothing cached. The current shell id is static
 * state of the host callback, so tests that set it put it back to 0 before they end.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/Exception.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/vst2/TestVst2Controls.h"
#include "vst2/Vst2HostCallback.h"
#include "vst2/Vst2Plugin.h"
#include "vst2/Vst2PluginApi.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

std::string library(char const* name)
{
    return testBinaryDirectory() + "/" + name + ".so";
}

// The downcast is unchecked and relies on this format object making Vst2Plugin objects. A failed
// load leaves through the exception, which the failure tests catch.
SmartPtr<Vst2Plugin> load(std::string const& path)
{
    SmartPtr<Plugin> loaded = Vst2PluginApi::get().loadPluginFile(nullptr, String(path.c_str()));
    return SmartPtr<Vst2Plugin>(static_cast<Vst2Plugin*>(loaded.get()));
}

// The result of getPluginIds is not success or failure but whether the library is a shell, so an
// empty list with true is a valid outcome. Failures arrive as exceptions.
std::vector<std::string> idsOf(Vst2Plugin& plugin, bool* shell = nullptr)
{
    std::vector<String> ids;
    bool const result = plugin.getPluginIds(ids);
    if (shell != nullptr) {
        *shell = result;
    }
    std::vector<std::string> texts;
    for (String const& id : ids) {
        texts.push_back(id.getStdString());
    }
    return texts;
}

// Catches the project's own exception type; anything else passes through and fails the test. The
// fixed text for the quiet case lets callers compare strings without a separate flag.
std::string messageOf(std::function<void()> const& body)
{
    try {
        body();
    } catch (base::core::Exception const& e) {
        return e.getMessage().getStdString();
    }
    return "(no exception)";
}

} // namespace

TEST(Vst2PluginApiTest, theFormatIsRegisteredAsVst2)
{
    Vst2PluginApi& api = Vst2PluginApi::get();
    EXPECT_EQ(PluginApi::findPluginApi(PluginApi::VST2), &api);
    EXPECT_EQ(api.getFormatId(), 0);
    EXPECT_STREQ(api.getName(), "VST 2.4");
    EXPECT_STREQ(api.getPresetFileExtension(), "fxb");
}

TEST(Vst2PluginTest, theNewerEntryIsPreferredAndTheOlderOneIsFoundAlone)
{
    // Both libraries report the same id, so the effect's version is what shows which one was
    // really entered: 1200 for the first, 1201 for the second.
    for (auto const& [name, version] : {std::pair{"TestVst2Plugin", 1200}, std::pair{"TestVst2MainOnly", 1201}}) {
        SmartPtr<Vst2Plugin> plugin = load(library(name));
        EXPECT_EQ(plugin->getPath().getStdString(), library(name));
        EXPECT_EQ(&plugin->getPluginApi(), &Vst2PluginApi::get());
        EXPECT_NE(plugin->getLibraryHandle(), nullptr);
        // Starts on the opposite of the expected value, so a flag that was never passed out would
        // be noticed.
        bool shell = true;
        EXPECT_EQ(idsOf(*plugin, &shell), std::vector<std::string>{"1414951730"}) << name;
        EXPECT_FALSE(shell);
        // Taking the effect moves ownership to the test: the second take below yields null, and
        // the effect has to be closed here, before the plugin object leaves scope.
        AEffect* effect = plugin->takeCachedEffect();
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->version, version) << name;
        EXPECT_EQ(plugin->takeCachedEffect(), nullptr);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
}

TEST(Vst2PluginTest, loadingFailuresSayWhy)
{
    std::string const missing = testBinaryDirectory() + "/NoSuchPlugin.so";
    std::string const message = messageOf([&] { load(missing); });
    // Searching backwards from position 0 can match only at the front, so this is a starts-with
    // check. What follows the prefix is checked for a fragment alone.
    EXPECT_EQ(message.rfind("Failed to load VST 2 plug-in " + missing + ": ", 0), 0u) << message;
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;

    // A library without an entry is already refused while loading, whereas the two below load and
    // fail only once their entry is called.
    EXPECT_THROW(load(testBinaryDirectory() + "/libhostrig_test_noentry.so"), NotAPluginException);

    for (char const* name : {"TestVst2EntryNull", "TestVst2BadMagic"}) {
        SmartPtr<Vst2Plugin> plugin = load(library(name));
        // An effect with a wrong magic number is reported with the same words as a null one.
        EXPECT_EQ(messageOf([&] { idsOf(*plugin); }), "createAEffectInstance returned NULL") << name;
        EXPECT_THROW(plugin->createEffect(&Vst2HostCallback::callbackWithoutInstance), PluginException);
    }
}

TEST(Vst2PluginTest, shellsListTheirIdsAndStopAtARepeatOrTheLimit)
{
    struct Case {
        char const* name;
        std::vector<std::string> ids;
    };
    // The expected list for a shell that never stops naming ids: 1 up to MAX_SHELL_IDS. Reaching
    // the limit keeps the ids gathered so far and is no error.
    std::vector<std::string> endless;
    for (int32_t id = 1; id <= Vst2Plugin::MAX_SHELL_IDS; ++id) {
        endless.push_back(std::to_string(id));
    }
    // Ids are signed decimal text, hence "-5". A shell without sub-plug-ins still counts as a
    // shell.
    for (Case const& c : {Case{"TestVst2Shell", {"1000", "-5"}}, Case{"TestVst2ShellEmpty", {}},
                          Case{"TestVst2ShellEndless", endless}}) {
        SmartPtr<Vst2Plugin> plugin = load(library(c.name));
        bool shell = false;
        EXPECT_EQ(idsOf(*plugin, &shell), c.ids) << c.name;
        EXPECT_TRUE(shell) << c.name;
        // A shell's listing effect is closed at once (the sanitizer's leak check sees one
        // left open), never handed to an instance.
        EXPECT_EQ(plugin->takeCachedEffect(), nullptr) << c.name;
    }
}

TEST(Vst2PluginTest, aShellEntryMakesTheSubPluginOfTheCurrentShellId)
{
    SmartPtr<Vst2Plugin> plugin = load(library("TestVst2Shell"));
    // The entry function takes no id argument, so the wanted sub-plug-in has to be set before
    // createEffect. It is reset straight afterwards, as it would otherwise still apply to the next
    // entry called.
    Vst2HostCallback::setCurrentShellId(-5);
    AEffect* effect = plugin->createEffect(&Vst2HostCallback::callbackWithoutInstance);
    Vst2HostCallback::setCurrentShellId(0);
    EXPECT_EQ(effect->uniqueID, -5);
    EXPECT_EQ(effect->dispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0.0f), kPlugCategEffect);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST(Vst2PluginTest, theCurrentShellIdIsZeroWhileListingAndKeptAfterwards)
{
    // A value other than 0 is needed here, or a listing that failed to clear or restore the id
    // would go unnoticed.
    Vst2HostCallback::setCurrentShellId(1000);
    SmartPtr<Vst2Plugin> plugin = load(library("TestVst2Plugin"));
    idsOf(*plugin);
    AEffect* effect = plugin->takeCachedEffect();
    ASSERT_NE(effect, nullptr);
    // The test library exports this function to expose its internal state, which makes it possible
    // to see the id its entry met: 0, although 1000 was set before.
    auto controls = reinterpret_cast<TestVst2ControlsProc>(dlsym(plugin->getLibraryHandle(), "testVst2Controls"));
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls(effect)->entryCurrentId, 0);
    EXPECT_EQ(Vst2HostCallback::getCurrentShellId(), 1000);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    Vst2HostCallback::setCurrentShellId(0);
}

TEST(Vst2PluginTest, aCachedEffectIsClosedWithTheLibraryAndClosingTwiceClosesOnce)
{
    SmartPtr<Vst2Plugin> plugin = load(library("TestVst2Plugin"));
    idsOf(*plugin);
    idsOf(*plugin); // replaces the first listing's effect, closing it
    // The second listing's effect is still cached here. It has to be closed before the library is
    // unloaded, because its dispatcher is code inside that library.
    plugin->closeLibrary();
    EXPECT_EQ(plugin->getLibraryHandle(), nullptr);
    // Closing again must be harmless: the handle is already null and no effect is left to close.
    plugin->closeLibrary();
    EXPECT_EQ(plugin->getLibraryHandle(), nullptr);
}

TEST(Vst2PluginTest, withoutAHostNothingIsCreatedAndMetadataFails)
{
    SmartPtr<Vst2Plugin> plugin = load(library("TestVst2Plugin"));
    idsOf(*plugin);
    // An empty id gives a null instance rather than an exception, while the call further down,
    // which differs only in the text "x", throws because that is not a number.
    EXPECT_EQ(
        plugin->createInstance({1, PluginApi::VST2, String(), String(), 44100, 256, false, 0, String(), String()}),
        nullptr);
    // The listing's effect was not kept for a later instance.
    EXPECT_EQ(plugin->takeCachedEffect(), nullptr);
    EXPECT_THROW(plugin->createMetadata(String("1414951730")), PluginException);
    EXPECT_THROW(
        plugin->createInstance({1, PluginApi::VST2, String(), String("x"), 44100, 256, false, 0, String(), String()}),
        PluginException);
}

TEST(Vst2PluginTest, pluginIdsSelectShellIds)
{
    // Empty text means no particular sub-plug-in and maps to 0, the same value the callback holds
    // when none is selected.
    EXPECT_EQ(Vst2Plugin::parseShellId(String()), 0);
    EXPECT_EQ(Vst2Plugin::parseShellId(String("1000")), 1000);
    EXPECT_EQ(Vst2Plugin::parseShellId(String("-5")), -5);
    EXPECT_EQ(Vst2Plugin::parseShellId(String("-2147483648")), INT32_MIN);
    // Partly numeric text is refused as a whole, a blank is not treated as empty, and 2147483648
    // is one more than a signed 32-bit integer can hold.
    for (char const* bad : {"abc", "12x", "2147483648", " "}) {
        EXPECT_THROW(Vst2Plugin::parseShellId(String(bad)), PluginException) << bad;
    }
}

TEST(Vst2PluginTest, aVstFolderLoadsTheLibraryNamedAfterIt)
{
    base::core::testing::TemporaryDirectory directory;
    std::string const folder = directory.file("Copy.vst");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The library inside takes the folder's name without its extension: Copy.vst holds Copy.so.
    std::filesystem::copy_file(library("TestVst2Plugin"), folder + "/Copy.so");
    SmartPtr<Vst2Plugin> plugin = load(folder);
    // The plugin keeps the folder as its path, not the library found in it. A trailing slash on
    // the folder, tried below, does not change the library path.
    EXPECT_EQ(plugin->getPath().getStdString(), folder);
    EXPECT_EQ(idsOf(*plugin), std::vector<std::string>{"1414951730"});
    EXPECT_EQ(Vst2Plugin::getLibraryPath(String((folder + "/").c_str())).getStdString(), folder + "/Copy.so");
    // A file that merely ends in ".vst" is opened as it is.
    EXPECT_EQ(Vst2Plugin::getLibraryPath(String("/nowhere/x.vst")).getStdString(), "/nowhere/x.vst");
}

TEST(Vst2HostCallbackTest, answersWithoutAnInstance)
{
    char text[64] = {};
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetSampleRate, 0, 0, nullptr, 0.0f), 44100);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetBlockSize, 0, 0, nullptr, 0.0f), 256);
    // The answer to this opcode is a pointer passed as an integer, so 0 tells the plug-in that no
    // time information is available.
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetTime, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterSizeWindow, 9, 300, nullptr, 0.0f), 1);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetLanguage, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetVendorVersion, 0, 0, nullptr, 0.0f), 6000);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(47, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetVendorString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Tonvik");
    EXPECT_EQ(Vst2HostCallback::answerWithoutInstance(audioMasterGetProductString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Tonvik Studio");
    EXPECT_EQ(Vst2HostCallback::canDo("sizeWindow"), 1);
    EXPECT_EQ(Vst2HostCallback::canDo("shellCategory"), 1);
    // Capability names are matched with their case, and an unknown or null name gets 0.
    EXPECT_EQ(Vst2HostCallback::canDo("sizewindow"), 0);
    EXPECT_EQ(Vst2HostCallback::canDo(nullptr), 0);
}

// The real i386 plug-ins of the machine: every library in /usr/lib/vst loads and lists
// (some make X connections from their entry, hence the display).
TEST(Vst2PluginTest, theInstalledPluginsLoadAndList)
{
#if !defined(__i386__)
    GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
#else
    ensureDisplay();
    DIR* directory = opendir("/usr/lib/vst");
    if (directory == nullptr) {
        GTEST_SKIP() << "no /usr/lib/vst";
    }
    int listed = 0;
    while (dirent* entry = readdir(directory)) {
        std::string const name = entry->d_name;
        // Skips hidden names as well as "." and "..". A ".vst" entry may be a folder, which load
        // also accepts.
        if (name[0] == '.' || (!name.ends_with(".so") && !name.ends_with(".vst"))) {
            continue;
        }
        std::string const path = "/usr/lib/vst/" + name;
        SmartPtr<Vst2Plugin> plugin = load(path);
        bool shell = true;
        std::vector<std::string> const ids = idsOf(*plugin, &shell);
        EXPECT_FALSE(shell) << path;
        EXPECT_EQ(ids.size(), 1u) << path;
        if (name == "ZamComp-vst.so") {
            EXPECT_EQ(ids, std::vector<std::string>{"1514360144"});
        }
        ++listed;
    }
    closedir(directory);
    // A folder that exists but holds no plug-in fails the test, unlike a missing folder, which
    // skips it.
    EXPECT_GE(listed, 1);
#endif
}
