// The VST2 editor and preset files of an instance, with the VST2 test plug-in in a host
// of this process: the editor's size from the plug-in's rect, its X child window inside
// the editor window, idle calls on the host's tick, keys with their modifiers; program
// and bank files and the state saved and loaded through the instance.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/window/PluginWindow.h"
#include "plugin/window/XcbPluginWindow.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TestXClient.h"
#include "support/TextCount.h"
#include "support/XInspect.h"
#include "support/vst2/TestVst2Controls.h"
#include "support/vst2/TestVst2Editor.h"
#include "vst2/Vst2Plugin.h"
#include "vst2/Vst2PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::readWholeFile;

namespace {

// ZamComp's "Threshold" among its eight parameters.
constexpr int32_t ZAM_COMP_THRESHOLD = 4;

// Tests get their instances from created(), which also points mEditor, mControls and mCallHost at
// the plug-in's side. A test then sets an answer there, calls the instance and reads back what the
// plug-in saw. The pointers follow the latest call, so a test with two instances controls the
// second one.
class Vst2EditorTest : public RecordingHostTest {
protected:
    void TearDown() override
    {
        // The order matters: instances are destroyed while mHost still exists, then the actions
        // this left pending are run, and the base fixture's own teardown comes last.
        destroyTestInstances(*mHost, mInstances);
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
    }

    Vst2PluginInstance& created(bool withEditor = true)
    {
        SmartPtr<PluginInstance> instance =
            mHost->createPluginInstance({static_cast<int32_t>(mInstances.size() + 1), PluginApi::VST2,
                                         String(mPath.c_str()), String(), 48000, 64, false, 0, String(), String()});
        auto* vst2 = dynamic_cast<Vst2PluginInstance*>(instance.get());
        // The list holds a reference of its own, so the instance outlives the local pointer. The
        // returned reference stays usable even after a test has destroyed the instance in the
        // host.
        mInstances.emplace_back(vst2);
        AEffect* effect = vst2->getEffect();
        if (withEditor) {
            // The flag is set from outside after creation, so one test library serves for a
            // plug-in with an editor and for one without.
            effect->flags |= effFlagsHasEditor;
        }
        void* library = vst2->getVst2Plugin().getLibraryHandle();
        // The symbols are looked up through the instance's own library handle, so they belong to
        // the copy that made this effect. None of the results is checked: a library lacking one of
        // the first two functions crashes here rather than failing an expectation.
        mEditor = reinterpret_cast<TestVst2EditorProc>(dlsym(library, "testVst2Editor"))(effect);
        mControls = reinterpret_cast<TestVst2ControlsProc>(dlsym(library, "testVst2Controls"))(effect);
        mCallHost = reinterpret_cast<TestVst2CallHostProc>(dlsym(library, "testVst2CallHost"));
        return *vst2;
    }

    // The arguments are the same for all tests. What varies is the plug-in's answer, and that has
    // to be set in mEditor before this call because the size is asked for while opening.
    static void open(Vst2PluginInstance& instance)
    {
        instance.openGUI(0, String("Title"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 800);
    }

    std::string const mPath = testBinaryDirectory() + "/TestVst2Plugin.so";
    // The size of this list also gives the next instance its id, starting at 1. Entries therefore
    // stay after destroyPluginInstance, as removing one would hand out an id twice.
    std::vector<SmartPtr<Vst2PluginInstance>> mInstances;
    TestVst2EditorControls* mEditor = nullptr;
    TestVst2Controls* mControls = nullptr;
    TestVst2CallHostProc mCallHost = nullptr;
};

TEST_F(Vst2EditorTest, theEditorSizeComesFromThePluginsRectInThirtyTwoBits)
{
    // The rect's fields are top, left, bottom and right. {10, 20, 310, 420} is thus 420 - 20 = 400
    // wide and 310 - 10 = 300 high, and the swapped rect {300, 400, 0, 0} gives -400 by -300.
    struct Case {
        ERect rect;
        bool rectNull;
        bool valid;
        int32_t width;
        int32_t height;
    };
    Case const cases[] = {
        {{10, 20, 310, 420}, false, true, 400, 300},
        {{0, 0, 107, 800}, false, true, 800, 107},
        {{0, 0, 0, 0}, true, false, 0, 0},
        {{0, 0, 9, 400}, false, false, 400, 9},
        {{0, 0, 16000, 16000}, false, true, 16000, 16000},
        {{0, 0, 16001, 400}, false, false, 400, 16001},
        // Sides 16 bits apart: their difference does not fit 16 bits.
        {{-32768, -32768, 32767, 32767}, false, false, 65535, 65535},
        {{300, 400, 0, 0}, false, false, -400, -300},
    };
    Vst2PluginInstance& instance = created();
    // The cases hold both ends of the range: a side of 9 is refused and 16000 is accepted, but
    // 16001 is not. For the rect from -32768 to 32767 the width is 65535; cut to 16 bits it would
    // come out as -1.
    for (Case const& c : cases) {
        mEditor->rect = c.rect;
        mEditor->rectNull = c.rectNull;
        // Starting from -1 shows that both sizes are written even when the answer is false: a null
        // rect gives 0 by 0, and a refused rect its computed size.
        int32_t width = -1;
        int32_t height = -1;
        bool answer = false;
        std::string const log = captureFd(1, [&] { answer = instance.getPluginSize(width, height); });
        EXPECT_EQ(answer, c.valid) << c.width << " x " << c.height;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::string const line =
            "vstGetGUISize returned invalid size: " + std::to_string(c.width) + ", " + std::to_string(c.height);
        // A refused size is logged once per call and an accepted one not at all.
        EXPECT_EQ(countOf(log, line), c.valid ? 0u : 1u) << log;
    }
}

TEST_F(Vst2EditorTest, theEditorIsOfferedByTheFlagAndScalesOnlyWhenThePluginSaysSo)
{
    // This instance is made first because the next created() points mEditor at the new one, whose
    // answers the rest of the test sets.
    Vst2PluginInstance& plain = created(false);
    EXPECT_FALSE(plain.hasEditor());
    Vst2PluginInstance& instance = created();
    EXPECT_TRUE(instance.hasEditor());
    EXPECT_FALSE(instance.prefersFloatingEditor());
    EXPECT_FALSE(instance.isEditorResizable());
    // Just the exact answer 1 counts as support; another nonzero value such as 2 or -1 is no yes.
    for (intptr_t answer : {0, -1, 2}) {
        mEditor->dpiScalingAnswer = answer;
        EXPECT_FALSE(instance.supportsEditorDpiScaling()) << answer;
    }
    mEditor->dpiScalingAnswer = 1;
    EXPECT_TRUE(instance.supportsEditorDpiScaling());
    // Not opened: there is nothing to close and the plug-in hears nothing.
    instance.closeEditor();
    EXPECT_EQ(mEditor->closes, 0);
}

TEST_F(Vst2EditorTest, theEditorOpensInsideTheEditorWindowGetsIdleAndClosesOnce)
{
    Vst2PluginInstance& instance = created();
    // Top and left are 0, so bottom 120 is the height and right 250 the width expected of the
    // window below.
    mEditor->rect = ERect{0, 0, 120, 250};
    open(instance);
    PluginWindow* window = instance.getEditorWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(mEditor->opens, 1);
    // The two ids are checked from both ends: the plug-in was given the host's window as parent,
    // and the host knows the child window that the plug-in made in it.
    EXPECT_EQ(mEditor->parentWindow, window->getWindowId());
    EXPECT_NE(mEditor->editorWindow, 0u);
    EXPECT_EQ(window->getPluginWindowId(), mEditor->editorWindow);
    EXPECT_EQ(window->getWidth(), 250);
    EXPECT_EQ(window->getHeight(), 120);

    // Every tick idles the editor; effIdle only once the plug-in asked for it.
    instance.onMainThreadIdle();
    instance.onMainThreadIdle();
    EXPECT_EQ(mEditor->editIdles, 2);
    EXPECT_EQ(mEditor->idles, 0);
    // The plug-in's request stays in force: each later tick sends effIdle as well, so this test
    // sees one after the next tick and a second after the editor has closed.
    mCallHost(instance.getEffect(), audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
    instance.onMainThreadIdle();
    EXPECT_EQ(mEditor->idles, 1);
    EXPECT_EQ(mEditor->editIdles, 3);

    instance.closeEditor();
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    EXPECT_EQ(mEditor->closes, 1);
    EXPECT_EQ(mEditor->editorWindow, 0u);
    // A second close must stop in the instance, since the plug-in's count stays at 1.
    instance.closeEditor();
    EXPECT_EQ(mEditor->closes, 1);
    // Without an editor: effIdle goes on, effEditIdle does not.
    instance.onMainThreadIdle();
    EXPECT_EQ(mEditor->idles, 2);
    EXPECT_EQ(mEditor->editIdles, 3);

    // Shutting the instance down closes an open editor first.
    open(instance);
    ASSERT_NE(instance.getEditorWindow(), nullptr);
    EXPECT_EQ(mEditor->opens, 2);
    // The count of open windows comes from the library and not from the effect's controls, as it
    // is read again after the instance is destroyed. The function is looked up beforehand, while
    // the instance can still be asked for its library.
    auto const openWindows = reinterpret_cast<TestVst2OpenEditorWindowsProc>(
        dlsym(instance.getVst2Plugin().getLibraryHandle(), "testVst2OpenEditorWindows"));
    EXPECT_EQ(openWindows(), 1);
    mHost->destroyPluginInstance(instance);
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    EXPECT_EQ(openWindows(), 0);
}

TEST_F(Vst2EditorTest, keysTypedIntoTheEditorWindowReachThePluginsOwnWindow)
{
    Vst2PluginInstance& instance = created();
    open(instance);
    auto* window = dynamic_cast<XcbPluginWindow*>(instance.getEditorWindow());
    ASSERT_NE(window, nullptr);
    // The ids are fetched before the host loop is driven, so the code that plays the user needs no
    // call into the window.
    uint32_t const top = window->getWindowId();
    uint32_t const focusWindow = window->getFocusWindowId();
    std::string keys;
    bool focused = false;
    // The driven code has to run beside the main thread: it posts work there and spins until that
    // work is done, which would hang if both shared one thread.
    driveHostLoop(*mHost, [&] {
        XClient workstation;
        // Focus is given to the top window, and the test then waits until it has moved on to the
        // focus window. A key sent earlier could go elsewhere.
        workstation.focus(top);
        focused = workstation.waitForFocusOn(focusWindow);
        if (!focused) {
            // Returning early leaves the failure to the ASSERT on `focused` after the loop has
            // ended.
            return;
        }
        xdotool({"key", "a"}); // XTEST: a real key to the focused window
        // The plug-in reads its window's events when the host idles its editor.
        waitUntil([&] {
            // The posted action refers to this local, so the spin below must not be left before
            // the action has run. Setting `done` last also publishes `keys`: the write to the
            // string is complete before this thread reads it.
            std::atomic<bool> done{false};
            mHost->postToMainThread([&] {
                instance.onMainThreadIdle();
                keys = mEditor->xKeys;
                done = true;
            });
            while (!done) {
                std::this_thread::yield();
            }
            // The release is the last event of a key stroke, so once it shows up the press has
            // been recorded too.
            return keys.find("release") != std::string::npos;
        });
    });
    ASSERT_TRUE(focused);
    EXPECT_EQ(keys, "press 38\nrelease 38\n"); // "a" under Xvfb's "us" codes
    instance.closeEditor();
}

TEST_F(Vst2EditorTest, anEditorWithoutAUsableSizeIsNotLeftOpen)
{
    Vst2PluginInstance& instance = created();
    mEditor->rectNull = true;
    std::string const log = captureFd(1, [&] { open(instance); });
    EXPECT_NE(log.find("vstGetGUISize returned invalid size: 0, 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Could not get initial size of plugin before opening window"), std::string::npos) << log;
    // The counts are compared with each other and not with a number: the plug-in may or may not
    // have been opened before its size was refused, but every open needs its close.
    EXPECT_EQ(mEditor->opens, mEditor->closes);
    EXPECT_EQ(mEditor->editorWindow, 0u);
}

TEST_F(Vst2EditorTest, keysReachThePluginWithTheirModifiersAsVstBits)
{
    Vst2PluginInstance& instance = created();
    // Shift stays 1, command becomes 8 and alt becomes 2. Host value 3 is thus 1 + 8 = 9, and 11,
    // with all three set, is 1 + 8 + 2 = 11 again. 0xFFF4 has none of the three bits and gives 0.
    struct Case {
        uint16_t modifiers;
        char const* opt;
    };
    // Host bits: 0 shift, 1 command, 3 alt; the others are dropped.
    Case const cases[] = {{0, "0"}, {1, "1"}, {2, "8"}, {3, "9"}, {8, "2"}, {11, "11"}, {0xFFF4, "0"}};
    std::string expected;
    for (Case const& c : cases) {
        EXPECT_FALSE(instance.onEditorKeyDown('a', 38, c.modifiers));
        EXPECT_FALSE(instance.onEditorKeyUp(0x20AC, -1, c.modifiers));
        // 0x20AC is 8364 in decimal, so a character beyond one byte arrives whole. The key codes
        // 38 and -1 do not show up: the second number is 0 for both.
        expected += std::string("down 97 0 ") + c.opt + "\nup 8364 0 " + c.opt + "\n";
    }
    EXPECT_EQ(std::string(mEditor->keys), expected);
    // The plug-in's answer decides the return value. With the default answer the calls above
    // returned false, and with 1 the key counts as handled.
    mEditor->keyAnswer = 1;
    EXPECT_TRUE(instance.onEditorKeyDown('b', 0, 0));
    EXPECT_TRUE(instance.onEditorKeyUp('b', 0, 0));
}

} // namespace

namespace {

class Vst2InstancePresetTest : public Vst2EditorTest {
protected:
    // The values are read straight from the effect, past the instance, so the tests compare what
    // the plug-in really holds.
    static std::vector<float> values(Vst2PluginInstance& instance)
    {
        AEffect* effect = instance.getEffect();
        std::vector<float> result;
        for (int32_t index = 0; index < effect->numParams; ++index) {
            result.push_back(effect->getParameter(effect, index));
        }
        return result;
    }

    // The length of `values` sets how many parameters are written and is not compared with
    // numParams; the tests pass three values for the test plug-in's three parameters.
    static void setValues(Vst2PluginInstance& instance, std::vector<float> const& values)
    {
        AEffect* effect = instance.getEffect();
        for (std::size_t index = 0; index < values.size(); ++index) {
            effect->setParameter(effect, static_cast<int32_t>(index), values[index]);
        }
    }

    // A fresh directory for each test. The inherited TearDown has destroyed the instances by the
    // time this member removes it.
    base::core::testing::TemporaryDirectory mDirectory;
};

TEST_F(Vst2InstancePresetTest, programAndBankFilesSaveAndLoadThroughTheInstance)
{
    Vst2PluginInstance& instance = created(false);
    setValues(instance, {0.25f, 0.5f, 0.75f});
    std::string const program = mDirectory.file("one.fxp");
    std::string const bank = mDirectory.file("all.fxb");
    // The ending of the path picks the format: .fxp saves the current program and .fxb the whole
    // bank.
    instance.savePresetFile(String(program.c_str()));
    instance.savePresetFile(String(bank.c_str()));
    EXPECT_EQ(readWholeFile(program).size(), 68u); // 56 + 3 values
    // A bank is a header of 156 bytes and then each program in full: two programs of 56 + 3 * 4
    // bytes bring it to 292.
    EXPECT_EQ(readWholeFile(bank).size(), 156u + 2 * (56 + 12));

    // The values are zeroed before each load, otherwise a load that did nothing would pass as
    // well.
    setValues(instance, {0.0f, 0.0f, 0.0f});
    instance.loadPresetFile(String(program.c_str()));
    EXPECT_EQ(values(instance), (std::vector<float>{0.25f, 0.5f, 0.75f}));
    setValues(instance, {0.0f, 0.0f, 0.0f});
    instance.loadPresetFile(String(bank.c_str()));
    EXPECT_EQ(values(instance), (std::vector<float>{0.25f, 0.5f, 0.75f}));

    // Other paths: refused with the reader's reasons.
    EXPECT_THROW(instance.loadPresetFile(String(mDirectory.file("x.vstpreset").c_str())), base::core::IOException);
    EXPECT_THROW(instance.loadPresetFile(String(mDirectory.file("missing.fxp").c_str())),
                 base::core::IOException);
}

TEST_F(Vst2InstancePresetTest, theStateIsABankImageThatMovesToAnotherInstance)
{
    Vst2PluginInstance& first = created(false);
    // Program 1 is selected before the values are set, so they go into that program, and the saved
    // state has a current program other than 0 to carry over.
    first.setCurrentProgram(1);
    setValues(first, {0.125f, 0.25f, 0.375f});
    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state);
    first.saveState(out);
    ASSERT_EQ(state.size(), 156u + 2 * (56 + 12));
    // A bank that remembers program 1 as the current one.
    EXPECT_EQ(state[31], 1);

    Vst2PluginInstance& second = created(false);
    base::core::MemoryInputStream in(state.data(), static_cast<uint32_t>(state.size()));
    second.loadState(in);
    // The program has to be restored along with the values: reading them asks the plug-in for its
    // current program's parameters.
    EXPECT_EQ(second.getCurrentProgram(), 1);
    EXPECT_EQ(values(second), (std::vector<float>{0.125f, 0.25f, 0.375f}));
}

TEST_F(Vst2InstancePresetTest, valuesOutsideTheRangeAreReportedByTheInstanceAndSavedClamped)
{
    Vst2PluginInstance& instance = created(false);
    // From here the plug-in answers 1.5 for its parameters. The report is counted for parameter 0
    // alone and must appear once in the whole save.
    mControls->parameterOverride = 1.5f;
    std::string const program = mDirectory.file("clamped.fxp");
    std::string const log = captureFd(1, [&] { instance.savePresetFile(String(program.c_str())); });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: AudioEffect::getParameter(0) returned 1.5 which is not normalized "
                           "(must be between 0 and 1)"),
              1u)
        << log;
    // At 0 the override is off and the plug-in answers with its own values again. The 1.0 read at
    // the end therefore comes from the file, where 1.5 was cut to the top of the range.
    mControls->parameterOverride = 0.0f;
    setValues(instance, {0.0f, 0.0f, 0.0f});
    instance.loadPresetFile(String(program.c_str()));
    EXPECT_EQ(values(instance), (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST_F(Vst2InstancePresetTest, aShutDownInstanceRefusesPresetsAndState)
{
    Vst2PluginInstance& instance = created(false);
    std::string const program = mDirectory.file("before.fxp");
    // This file is saved while the instance still works, so the load below fails because of the
    // shutdown and not because the file is missing.
    instance.savePresetFile(String(program.c_str()));
    mHost->destroyPluginInstance(instance);
    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state);
    EXPECT_THROW(instance.saveState(out), base::core::IOException);
    EXPECT_THROW(instance.loadPresetFile(String(program.c_str())), base::core::IOException);
    EXPECT_THROW(instance.savePresetFile(String(mDirectory.file("after.fxb").c_str())), base::core::IOException);
    // The refusal comes before any output: not one byte has reached the stream.
    EXPECT_TRUE(state.empty());
}

} // namespace

namespace {

// The installed VST2 plug-ins are i386 libraries.
bool realPluginsAvailable()
{
    // A process can load only libraries of its own word size, so a 64-bit build skips these tests.
    // Just ZamComp's file is looked for; the editor test loads five more from the same directory
    // without asking.
    return sizeof(void*) == 4 && access("/usr/lib/vst/ZamComp-vst.so", R_OK) == 0;
}

// Installed plug-ins have none of the test library's functions, so createdFrom() looks none up,
// and mEditor, mControls and mCallHost stay null in these tests. The editor flag is left as the
// plug-in set it.
class Vst2RealEditorTest : public Vst2EditorTest {
protected:
    Vst2PluginInstance& createdFrom(std::string const& library)
    {
        SmartPtr<PluginInstance> instance =
            mHost->createPluginInstance({static_cast<int32_t>(mInstances.size() + 1), PluginApi::VST2,
                                         String(library.c_str()), String(), 48000, 64, false, 0, String(), String()});
        mInstances.emplace_back(dynamic_cast<Vst2PluginInstance*>(instance.get()));
        return *mInstances.back();
    }
};

TEST_F(Vst2RealEditorTest, zamCompsEditorEmbedsAtItsSizeAndTheSynthsAndMaPluginsHaveNone)
{
    if (!realPluginsAvailable()) {
        GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
    }
    for (char const* name : {"Kars", "MaBitcrush", "MaFreeverb", "MaGigaverb", "MaPitchshift"}) {
        Vst2PluginInstance& instance = createdFrom(std::string("/usr/lib/vst/") + name + "-vst.so");
        EXPECT_FALSE(instance.hasEditor()) << name;
    }
    Vst2PluginInstance& instance = createdFrom("/usr/lib/vst/ZamComp-vst.so");
    ASSERT_TRUE(instance.hasEditor());
    int32_t width = 0;
    int32_t height = 0;
    EXPECT_TRUE(instance.getPluginSize(width, height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 107);
    std::string const log = captureFd(1, [&] {
        open(instance);
        // Inside the lambda a failed ASSERT leaves just the lambda. The checks after the capture
        // still run, and teardown destroys the instance as usual.
        ASSERT_NE(instance.getEditorWindow(), nullptr);
        EXPECT_EQ(instance.getEditorWindow()->getWidth(), 800);
        EXPECT_EQ(instance.getEditorWindow()->getHeight(), 107);
        EXPECT_NE(instance.getEditorWindow()->getPluginWindowId(), 0u);
        // Idle calls alternate with turns of the host's event loop, so the window's events are
        // handled between them.
        for (int i = 0; i < 5; ++i) {
            instance.onMainThreadIdle();
            mHost->getEventLoop().wait(40);
        }
        instance.hideEditorWindow();
        // The editor is idled while hidden as well, since hiding does not close it.
        instance.onMainThreadIdle();
        instance.showEditorWindow();
        instance.onMainThreadIdle();
        instance.closeEditor();
    });
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    // The whole life of the editor ran under the capture, so a complaint about the plug-in at any
    // step would show up here.
    EXPECT_EQ(log.find("misbehaving"), std::string::npos) << log;
}

TEST_F(Vst2RealEditorTest, zamCompsBankIsItsOneProgramAndItsFilesLoadBack)
{
    if (!realPluginsAvailable()) {
        GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
    }
    Vst2PluginInstance& instance = createdFrom("/usr/lib/vst/ZamComp-vst.so");
    AEffect* effect = instance.getEffect();
    int32_t threshold = -1;
    for (int32_t index = 0; index < effect->numParams; ++index) {
        // The call passes no buffer length, so the plug-in decides how much it writes. The buffer
        // is therefore roomy, and zeroed so that an unanswered name reads as empty.
        char name[256] = {};
        effect->dispatcher(effect, effGetParamName, index, 0, name, 0.0f);
        if (std::string(name) == "Threshold") {
            threshold = index;
        }
    }
    // The search by name backs up the fixed index: if the parameter moved, the test would stop
    // here instead of changing another one.
    ASSERT_EQ(threshold, ZAM_COMP_THRESHOLD);
    base::core::testing::TemporaryDirectory directory;
    std::string const bank = directory.file("zam.fxb");
    std::string const program = directory.file("zam.fxp");
    instance.savePresetFile(String(bank.c_str()));
    instance.savePresetFile(String(program.c_str()));
    // The header of 156 bytes and one program of 56 + 8 * 4 = 88 bytes make 244, which shows that
    // the bank holds a single program.
    EXPECT_EQ(readWholeFile(bank).size(), 244u);
    EXPECT_EQ(readWholeFile(program).size(), 88u);

    float const before = effect->getParameter(effect, threshold);
    // The new value lies on the other side of 0.5, so it differs from the old one by at least 0.4
    // and the load has something to bring back.
    effect->setParameter(effect, threshold, before > 0.5f ? 0.1f : 0.9f);
    EXPECT_NE(effect->getParameter(effect, threshold), before);
    instance.loadPresetFile(String(program.c_str()));
    EXPECT_FLOAT_EQ(effect->getParameter(effect, threshold), before);
}

} // namespace

namespace {

TEST_F(Vst2InstancePresetTest, filesHoldTheCountsTheInstanceOffersOfWhatThePluginDeclares)
{
    // The first two numbers are what the plug-in declares, the last two what the files must hold.
    // -3 parameters and -1 programs become none, which leaves a program file of 56 bytes and a
    // bank of 156.
    struct Case {
        int32_t numParams;
        int32_t numPrograms;
        int32_t params;
        int32_t programs;
    };
    // Negative counts are none; counts beyond the instance's bounds are cut there.
    Case const cases[] = {
        {-3, -1, 0, 0},
        {3, 2, 3, 2},
        {Vst2PluginInstance::MAX_PARAMETERS + 5, 1, Vst2PluginInstance::MAX_PARAMETERS, 1},
        {1, INT32_MAX, 1, Vst2PluginInstance::MAX_PROGRAMS},
    };
    for (Case const& c : cases) {
        Vst2PluginInstance& instance = created(false);
        AEffect* effect = instance.getEffect();
        // The counts are changed after the instance exists, so this works because saving looks at
        // the effect's current numbers.
        effect->numParams = c.numParams;
        effect->numPrograms = c.numPrograms;
        std::string const program = mDirectory.file("counts.fxp");
        std::string const bank = mDirectory.file("counts.fxb");
        captureFd(1, [&] {
            instance.savePresetFile(String(program.c_str()));
            if (c.programs < 10) {
                instance.savePresetFile(String(bank.c_str()));
            }
        });
        std::string const bytes = readWholeFile(program);
        ASSERT_EQ(bytes.size(), 56u + 4u * static_cast<uint32_t>(c.params)) << c.numParams;
        // The parameter count is big endian in bytes 24 to 27; the top byte is left out, which is
        // enough for counts below 2^24. The casts keep a byte of 0x80 or more from being
        // sign-extended before the shift.
        EXPECT_EQ(static_cast<uint8_t>(bytes[27]) | static_cast<uint8_t>(bytes[26]) << 8 |
                      static_cast<uint8_t>(bytes[25]) << 16,
                  c.params);
        // This repeats the condition under which the bank was saved. The cases share one file
        // name, so without it the bank of an earlier case would be measured.
        if (c.programs < 10) {
            EXPECT_EQ(readWholeFile(bank).size(), 156u + static_cast<uint32_t>(c.programs) * (56u + 4u * c.params));
        }
        mHost->destroyPluginInstance(instance);
    }
}

} // namespace

namespace {

TEST_F(Vst2InstancePresetTest, chunkAnswersThatHoldNoDataFailTheSaveAndLeaveNoFile)
{
    struct Case {
        char const* name;
        int32_t size; // TEST_VST2_STORED_CHUNK_SIZE: the stored chunk's
        bool null;
        char const* error; // "" for a file of `bytes` bytes
        std::size_t bytes;
    };
    Case const cases[] = {
        {"a.fxp", TEST_VST2_STORED_CHUNK_SIZE, false, "", 56 + 4 + 5},
        {"b.fxb", TEST_VST2_STORED_CHUNK_SIZE, false, "", 156 + 4 + 5},
        {"c.fxp", 0, false, "The plug-in returned a data size of 0", 0},
        {"d.fxp", TEST_VST2_STORED_CHUNK_SIZE, true, "The plug-in returned null data", 0},
        {"e.fxb", -1, false, "Error saving vst2 preset: The plug-in returned a negative data size", 0},
        {"f.fxb", TEST_VST2_STORED_CHUNK_SIZE, true, "Error saving vst2 preset: The plug-in returned null data", 0},
        // An empty bank chunk is a bank with no data.
        {"g.fxb", 0, true, "", 156 + 4},
    };
    Vst2PluginInstance& instance = created(false);
    AEffect* effect = instance.getEffect();
    // With this flag the plug-in's data is saved as one opaque chunk instead of a list of
    // parameter values.
    effect->flags |= effFlagsProgramChunks;
    char stored[] = "chunk";
    // Five bytes are stored, without the terminating zero. That gives the sizes above: header,
    // four bytes of chunk length and five of data, so 65 for the program and 165 for the bank.
    effect->dispatcher(effect, effSetChunk, 0, 5, stored, 0.0f);
    // Programs and banks differ for a size of 0: a program refuses it, while a bank accepts it
    // even with a null pointer and comes to 160 bytes. Null data with a real size fails both.
    for (Case const& c : cases) {
        mControls->chunkAnswerSize = c.size;
        mControls->chunkAnswerNull = c.null;
        std::string const path = mDirectory.file(c.name);
        std::string const error = base::core::testing::ioErrorMessage(
            [&] { instance.savePresetFile(String(path.c_str())); });
        // A save that throws nothing yields "(no exception)", so good and bad cases share this
        // comparison.
        EXPECT_EQ(error, *c.error != 0 ? c.error : "(no exception)") << c.name;
        // A file must exist exactly when the save succeeded. Each case has its own name, so a file
        // from an earlier case cannot hide a failure.
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, *c.error == 0) << c.name;
        if (*c.error == 0) {
            EXPECT_EQ(readWholeFile(path).size(), c.bytes) << c.name;
        }
    }
    // The state is the bank image: the same answers fail it the same way.
    mControls->chunkAnswerSize = -1;
    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state);
    EXPECT_EQ(base::core::testing::ioErrorMessage([&] { instance.saveState(out); }),
              "Error saving vst2 preset: The plug-in returned a negative data size");
}

} // namespace
