// VST3 instances of the test plug-in in a host of this process: parameter context menus
// with the engine's answer, the debug actions, channel context notifications, preset
// loading through the loader extensions, note names, and the run loop's teardown.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/XInspect.h"
#include "support/vst3/TestVst3Plugin.h"
#include "support/vst3/Vst3InstanceTestSupport.h"
#include "vst3/Vst3ParameterContextMenu.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::ioErrorMessage;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;
using Item = Steinberg::Vst::IContextMenuItem;

namespace {

// Narrows each UTF-16 unit to one char, which keeps ASCII names intact but would mangle other
// text. The loop has no length limit, so the name must hold a terminating zero.
std::string nameOf(Item const& item)
{
    std::string text;
    for (Steinberg::char16 const* unit = item.name; *unit != 0; ++unit) {
        text += static_cast<char>(*unit);
    }
    return text;
}

// Adds the plug-in's journal to the instance fixture. Tests act on an instance and then search the
// journal for the calls the plug-in saw, so they clear it first when lines from the creation would
// disturb a count.
class Vst3InstanceExtensionTest : public Vst3InstanceTest {
protected:
    // A failed assertion here keeps the test body from running, so no test reads a journal that
    // was never opened.
    void SetUp() override
    {
        Vst3InstanceTest::SetUp();
        ASSERT_TRUE(mJournal.isOpen());
    }

    // An instance of a class of the test plug-in, as the create request leaves it.
    Vst3PluginInstance& create(std::string const& key)
    {
        return createInstance(testVst3BundlePath(), testVst3ClassId(key));
    }

    // The engine's part: answers as soon as someone waits for the answer.
    std::thread answerOnceAsked(SmartPtr<ContextMenuInfo> const& answer)
    {
        // The lambda copies the smart pointer, so the answer lives as long as the thread needs it.
        // The caller must join the returned thread, because destroying a joinable std::thread ends
        // the process.
        return std::thread([this, answer] {
            // Delivery fails as long as nobody waits, hence the retry every 2 ms. If the code
            // under test never asks, this loop does not end and the caller's join hangs.
            while (!mHost->deliverSynchronousAnswer(answer)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    // One item of each kind, in a fixed order the tests rely on. The action and toggle items carry
    // the engine's ids 11 and 12, while the separator and the title have no id.
    static SmartPtr<ContextMenuInfo> engineMenu()
    {
        SmartPtr<ContextMenuInfo> info(new ContextMenuInfo());
        // The false marks the item as not enabled, so it must show up as kIsDisabled.
        info->addItem(SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(String("Automate"), false, 11)));
        // The first true enables the item and the last one checks it, so kIsChecked is its sole
        // flag.
        info->addItem(SmartPtr<ContextMenuItemInfo>(new ToggleContextMenuItemInfo(String("Learn"), true, 12, true)));
        info->addItem(SmartPtr<ContextMenuItemInfo>(new SeparatorContextMenuItemInfo()));
        info->addItem(SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(String("Gain"), true)));
        return info;
    }

    // The menu actions the engine was sent since the last call, as "<list index>:<action>".
    std::vector<std::string> menuActions()
    {
        // Posted work runs before the handler passes on its pending responses, so that what the
        // work produces is already in mNotifications when the loop below reads it.
        mHost->runPendingActions();
        mHandler->sendPendingResponses();
        std::vector<std::string> actions;
        for (SmartPtr<PluginHostResponse> const& response : mHandler->mNotifications) {
            // Notifications of other kinds are skipped, and the clear below drops them too.
            if (auto const* action = dynamic_cast<InvokeParameterMenuItemActionNotification const*>(response.get())) {
                actions.push_back(std::to_string(action->getParameterIndex()) + ":" +
                                  std::to_string(action->getActionId()));
            }
        }
        mHandler->mNotifications.clear();
        return actions;
    }

    std::vector<std::string> journal(std::string const& part) const { return mJournal.linesContaining(part); }

    // Runs `body` as one host event: what it queued for the event's end runs after it.
    void inOneEvent(std::function<void()> const& body)
    {
        // What the body checks itself is seen before the event's end; what the caller checks
        // afterwards is seen after the queued work ran.
        mHost->beginEvent();
        body();
        mHost->endEvent();
    }

    TestVst3Journal mJournal;
};

} // namespace

// --- Context menus ------------------------------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, engineItemsComeFirstWithTheirFlagsAndTargetsAndSendTheEnginesActions)
{
    Vst3PluginInstance& instance = create("single");
    // The menu is asked for by the plug-in's parameter id, but the notifications name the position
    // in the parameter list. Position 1 is why the actions below read "1:...".
    uint32_t const id = instance.getParameters().at(1)->mId;
    // The answering thread has to run before the menu is requested: the request blocks this thread
    // until the answer arrives, so starting it afterwards would deadlock.
    std::thread engine = answerOnceAsked(engineMenu());
    Vst3ParameterContextMenu* const menu = instance.createParameterContextMenu(id);
    engine.join();
    ASSERT_NE(menu, nullptr);

    // The plug-in adds an item of its own after the host's.
    Item own{};
    own.name[0] = u'P';
    // The item gets a tag but no target and no flags, so the last row of the table expects flags 0
    // and a null target. Four engine items plus this one make the count of 5.
    own.tag = 7;
    EXPECT_EQ(menu->addItem(own, nullptr), Steinberg::kResultOk);
    ASSERT_EQ(menu->getItemCount(), 5);

    struct Expected {
        char const* name;
        int32_t flags;
        bool target;
    };
    // The title has no flag of its own and comes out as a separator with a name. Just the action
    // and the toggle item have a target, as these are the ones with an id to send back.
    Expected const expected[] = {{"Automate", Item::kIsDisabled, true},
                                 {"Learn", Item::kIsChecked, true},
                                 {"", Item::kIsSeparator, false},
                                 {"Gain", Item::kIsSeparator, false},
                                 {"P", 0, false}};
    // Starting from null, so a target that getItem does not provide stays recognisable in the
    // comparison below.
    Steinberg::Vst::IContextMenuTarget* targets[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Item item{};
        ASSERT_EQ(menu->getItem(i, item, &targets[i]), Steinberg::kResultOk);
        EXPECT_EQ(nameOf(item), expected[i].name);
        EXPECT_EQ(item.flags, expected[i].flags);
        EXPECT_EQ(targets[i] != nullptr, expected[i].target);
    }
    Item outside{};
    Steinberg::Vst::IContextMenuTarget* none = nullptr;
    // With five items the valid indexes are 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(menu->getItem(5, outside, &none), Steinberg::kInvalidArgument);
    EXPECT_EQ(menu->getItem(-1, outside, &none), Steinberg::kInvalidArgument);
    // Removing is refused even for an item that was added before.
    EXPECT_EQ(menu->removeItem(own, nullptr), Steinberg::kNotImplemented);
    // Building, extending and reading the menu must not send the engine an action.
    EXPECT_TRUE(menuActions().empty());

    // The plug-in's tag does not matter: the engine's action id goes back.
    EXPECT_EQ(targets[1]->executeMenuItem(99), Steinberg::kResultOk);
    EXPECT_EQ(menuActions(), std::vector<std::string>{"1:12"});
    // Letting go of the menu sends one more notification, with -1 in place of an action id. The
    // menu and its targets must not be used after this.
    menu->release();
    EXPECT_EQ(menuActions(), std::vector<std::string>{"1:-1"});
}

TEST_F(Vst3InstanceExtensionTest, labelsAreCutTo127UnitsNeverInsideASurrogatePair)
{
    struct Case {
        std::u16string label;
        size_t units;
    };
    // The pair takes units 126 and 127, counted from 0. A plain cut to 127 units would keep its
    // first half alone, so the whole pair has to go and 126 units remain.
    std::u16string const pairAtTheCut = std::u16string(126, u'a') + u"\U0001F600" + u"b";
    // An item name has room for 128 units including the terminating zero. A label of 200 units is
    // cut to 127, one of exactly 127 stays whole.
    for (Case const& c : {Case{std::u16string(200, u'x'), 127}, Case{std::u16string(127, u'x'), 127},
                          Case{pairAtTheCut, 126}, Case{u"short", 5}}) {
        Item item{};
        Vst3ParameterContextMenu::setItemName(item, String(reinterpret_cast<unsigned short const*>(c.label.c_str())));
        // Reading up to the zero also shows that the cut name is terminated, since a missing zero
        // would give a wrong size.
        std::u16string const name(reinterpret_cast<char16_t const*>(item.name));
        EXPECT_EQ(name.size(), c.units);
        EXPECT_EQ(name, c.label.substr(0, c.units));
    }
}

TEST_F(Vst3InstanceExtensionTest, aPluginThreadWaitsForTheEnginesAnswerAndUnknownParametersGetAnEmptyMenu)
{
    Vst3PluginInstance& instance = create("single");
    uint32_t const id = instance.getParameters().at(0)->mId;
    Vst3ParameterContextMenu* menu = nullptr;
    // The plug-in's thread asks; the main loop runs the request; the engine answers.
    driveHostLoop(*mHost, [&] {
        // The answer needs a thread of its own, because the plug-in's thread is blocked in its
        // request until the answer comes.
        std::thread engine = answerOnceAsked(engineMenu());
        std::thread plugin([&] { menu = instance.createParameterContextMenu(id); });
        // The join makes the pointer written by the plug-in's thread visible to the checks after
        // the loop.
        plugin.join();
        engine.join();
    });
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getItemCount(), 4);
    menu->release();
    // No item was executed, so the release is the one action sent, for the parameter at position
    // 0.
    EXPECT_EQ(menuActions(), std::vector<std::string>{"0:-1"});

    // No thread answers here, so this call returns only because an unknown id is never passed to
    // the engine. As the engine knows nothing of this menu, its release sends no -1 either.
    Vst3ParameterContextMenu* const empty = instance.createParameterContextMenu(0xFFFFu);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getItemCount(), 0);
    empty->release();
    EXPECT_TRUE(menuActions().empty());
}

// This thread is the host's main thread and runs no posted work here: the plug-in's
// thread waiting for a menu is only let go by the shutdown, before terminate joins it.
TEST_F(Vst3InstanceExtensionTest, theShutdownAnswersAPluginThreadWaitingForAMenuWithoutOne)
{
    // Loading the module here first gives access to its class list. The loader hands out one copy
    // per file, so the host finds the class added below when it loads the same module.
    void* const module = dlopen(testVst3ModulePath().c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    auto const addClass =
        reinterpret_cast<void (*)(char const*, char const*, char const*)>(dlsym(module, "tonvikTestVst3AddClass"));
    ASSERT_NE(addClass, nullptr);
    // The script makes a worker thread ask for the menu of parameter 1 when the instance is set
    // active.
    addClass("menuwaits", "Fx", "at.setactive=worker:menu:1");
    // The instance is created before dlclose: without another holder the module could be unloaded,
    // and the added class would be lost with it.
    Vst3PluginInstance& instance = create("menuwaits");
    dlclose(module); // the host holds the module now

    // The shutdown may start only when the worker really waits; otherwise the test could pass
    // without a blocked thread to let go.
    ASSERT_TRUE(waitUntil([&] { return instance.getWaitingPluginThreads().getWaitingCount() == 1; }, 60));
    mHost->destroyPluginInstance(instance);
    // The worker's request came back with a null menu, so the shutdown released it without an
    // answer from the engine.
    EXPECT_EQ(journal("action.menu"), std::vector<std::string>{"action.menu own 1 -> null"});
    mHost->runPendingActions(); // the late work makes no menu nobody would release
}

TEST_F(Vst3InstanceExtensionTest, theDebugActionInvokesTheFirstItemThenReleasesTheMenu)
{
    Vst3PluginInstance& instance = create("single");
    // The debug action asks for the menu from this thread and blocks like a plug-in's request, so
    // the answer must come from another one.
    std::thread engine = answerOnceAsked(engineMenu());
    instance.invokeDebugAction(String("invoke-first-item-in-first-param-context-menu"));
    engine.join();
    // The first item has id 11 and is invoked although it is disabled. The -1 after it comes from
    // the release, so the order shows that the menu was still alive during the invocation.
    EXPECT_EQ(menuActions(), (std::vector<std::string>{"0:11", "0:-1"}));
}

// --- Channel context ----------------------------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, changesOfOneHostEventReachThePluginOnceEachAtItsEnd)
{
    Vst3PluginInstance& second = create("contextinfo2");
    mJournal.clear();
    inOneEvent([&] {
        second.setChannelParameterValue(0, 0.5);
        second.setChannelParameterValue(0, 0.25);
        second.setChannelParameterValue(1, 0.75);
        second.setChannelParameterValue(12, 1.0); // not a channel-context value
        // Checked inside the event: nothing may reach the plug-in before the event ends.
        EXPECT_TRUE(journal("notifyContextInfoChange").empty());
    });
    std::vector<std::string> const calls = journal("notifyContextInfoChange2");
    // Parameter 0 changed twice and parameter 1 once, which gives one call for each of the two; 12
    // adds none.
    ASSERT_EQ(calls.size(), 2u);
    // The handler wins over the listener the same plug-in has.
    EXPECT_TRUE(journal("setChannelContextInfos").empty());

    Vst3PluginInstance& first = create("contextinfo1");
    mJournal.clear();
    inOneEvent([&] {
        first.setChannelName(String("Drums"));
        first.setChannelParameterValue(0, 0.5);
    });
    // The name and the value together cause one call. The space at the end of the search text
    // keeps calls of notifyContextInfoChange2 from matching.
    EXPECT_EQ(journal("controller.notifyContextInfoChange ").size(), 1u);

    Vst3PluginInstance& listener = create("infolistener");
    mJournal.clear();
    inOneEvent([&] {
        listener.setChannelName(String("Bass"));
        listener.setChannelColor(0x123456);
        listener.setChannelIndex(4);
    });
    std::vector<std::string> const infos = journal("setChannelContextInfos");
    ASSERT_EQ(infos.size(), 1u);
    // The index is set as 4 and reported as 5, so the plug-in counts channels from one. The colour
    // is journaled in decimal: 0x123456 is 1193046. All three changes arrive in a single call.
    EXPECT_NE(infos[0].find("name=\"Bass\" color=" + std::to_string(0x123456) + " index=5"), std::string::npos)
        << infos[0];
    mJournal.clear();
    // An event with nothing but an unrelated value must not resend the channel's infos.
    inOneEvent([&] { listener.setChannelParameterValue(12, 1.0); });
    EXPECT_TRUE(journal("setChannelContextInfos").empty());
}

// --- Presets, note names, run loop --------------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, presetPathsGoToTheLoaderExtensionsOrAsRawStateToTheController)
{
    TemporaryDirectory directory;
    Vst3PluginInstance& loaders = create("loaders");
    mJournal.clear();
    std::string const upper = directory.file("preset.VSTPRESET");
    // The same file serves three instances: the loader extension gets its path, the plain class
    // gets its contents as raw state, and the failing loader has to report an error for it.
    writeWholeFile(upper, "raw");
    loaders.loadPresetFile(String(upper));
    EXPECT_EQ(journal("component.loadPresetFile").size(), 1u);
    // The newline separates the container's path from the name of the preset inside it. The loader
    // gets the two as separate arguments, and the container file need not exist for that.
    loaders.loadPresetFile(String(directory.file("bank.bin") + "\nLead"));
    std::vector<std::string> const container = journal("component.loadPresetFromContainer");
    ASSERT_EQ(container.size(), 1u);
    EXPECT_NE(container[0].find(directory.file("bank.bin") + " \"Lead\""), std::string::npos);

    // Without the container loader.
    Vst3PluginInstance& plain = create("single");
    // This path does not exist either; the missing interface is reported before the file matters.
    EXPECT_EQ(ioErrorMessage([&] { plain.loadPresetFile(String("/a/bank.bin\nLead")); }),
              "Cannot load a preset from within a container file as the IPresetContainerFileLoading interface is "
              "not supported");
    // A raw state the controller refuses.
    EXPECT_EQ(ioErrorMessage([&] { plain.loadPresetFile(String(upper)); }),
              "Error setting state from contents of preset file");
    // A preset of another class.
    std::string const other = directory.file("other.vstpreset");
    // Saved by the "loaders" class, so the file is a real preset, but one that the "single" class
    // must refuse.
    loaders.savePresetFile(String(other));
    EXPECT_EQ(ioErrorMessage([&] { plain.loadPresetFile(String(other)); }), "Error loading VST3 preset: " + other);

    // The loader's own error text.
    Vst3PluginInstance& failing = create("loaderfails");
    std::string const message = ioErrorMessage([&] { failing.loadPresetFile(String(upper)); });
    EXPECT_FALSE(message.empty());
    // The helper gives this text when nothing was thrown, so a non-empty message alone would not
    // prove a failure.
    EXPECT_NE(message, "(no exception)");
}

TEST_F(Vst3InstanceExtensionTest, noteNamesPreferProgramListZero)
{
    Vst3PluginInstance& plain = create("single");
    // A class without pitch names gives an empty name, not an error.
    EXPECT_EQ(plain.getNoteName(0, 60).getStdString(), "");
    Vst3PluginInstance& named = create("pitchnames");
    mJournal.clear();
    String const name = named.getNoteName(3, 60);
    EXPECT_FALSE(name.isEmpty());
    std::vector<std::string> const asked = journal("getProgramPitchName");
    ASSERT_FALSE(asked.empty());
    // The arguments are program list, program and pitch. Channel 3 was asked for, yet the first
    // question goes to list 0, program 0. Later questions are left open.
    EXPECT_NE(asked[0].find(" 0 0 60"), std::string::npos) << asked[0];
}

TEST_F(Vst3InstanceExtensionTest, thePluginsRunLoopCallsReachTheInstancesRunLoop)
{
    mJournal.clear();
    // The plug-in makes its run loop calls while it is being created, so the journal is cleared
    // before and the output is captured around the creation.
    std::string const log = captureFd(1, [&] { create("runloop"); });
    // The journal's results: 0 kResultOk, 2 kInvalidArgument.
    for (char const* result : {"action.eventfd main -> 0", "action.timer main 0 -> 0", "action.timer main 1500 -> 0",
                               "action.fdagain main -> 2", "action.timeragain main timer1500 -> 2",
                               "action.unknowntimer main -> 2"}) {
        // Each line must appear exactly once. Timers with intervals 0 and 1500 are accepted, while
        // registering a known descriptor again or naming an unknown timer gives an invalid
        // argument.
        EXPECT_EQ(mJournal.linesContaining(result).size(), 1u) << result;
    }
    EXPECT_EQ(countOf(log, "IRunLoop::registerEventHandler() was called twice for the same file descriptor: "), 1u);
    EXPECT_EQ(countOf(log, "IRunLoop::unregisterTimer() was called with an an unknown timer handler"), 1u);
}

TEST_F(Vst3InstanceExtensionTest, runLoopLeftoversAreReportedAndRemovedAtTeardown)
{
    Vst3PluginInstance& instance = create("leftovers");
    std::string const log = captureFd(1, [&] {
        mHost->destroyPluginInstance(instance);
        // The fixture's own references go too, and the posted work runs while the output is still
        // captured, so a report from any of these steps ends up in the log. The instance must not
        // be used after this.
        mInstances.clear();
        mHost->runPendingActions();
    });
    EXPECT_EQ(countOf(log, "EventHandlers are not unregistered; use IRunLoop::unregisterEventHandler()"), 1u);
    EXPECT_EQ(countOf(log, "TimerHandlers are not unregistered; use IRunLoop::unregisterTimerHandler()"), 1u);
}

// --- Views, sizes and controller questions -------------------------------------------------------------

TEST_F(Vst3InstanceExtensionTest, viewsAreLookedUpByNameThenUnnamedThenAsFacesOfTheController)
{
    struct Case {
        char const* key;
        std::vector<std::string> asked;
    };
    // A class that gives no view for "editor" is asked again with a null name. The third step
    // looks at the controller itself and makes no createView call, so the last two cases journal
    // the same questions.
    for (Case const& c : {Case{"editor", {"\"editor\""}}, Case{"unnamedview", {"\"editor\"", "(null)"}},
                          Case{"selfview", {"\"editor\"", "(null)"}}}) {
        SCOPED_TRACE(c.key);
        Vst3PluginInstance& instance = create(c.key);
        mJournal.clear();
        // The scaling question makes the view; the editor question keeps it.
        EXPECT_FALSE(instance.supportsEditorDpiScaling());
        EXPECT_TRUE(instance.hasEditor());
        std::vector<std::string> asked;
        for (std::string const& line : journal("controller.createView")) {
            // Keeps the text after the last space, which is the name the plug-in was asked for.
            asked.push_back(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_EQ(asked, c.asked);
        // One setFrame call for two questions shows that both used the same view.
        EXPECT_EQ(journal("view.setFrame main frame").size(), 1u);
        // Never attached: closing releases the view without telling it it was removed.
        instance.closeEditor();
        EXPECT_TRUE(journal("view.removed").empty());
    }
    Vst3PluginInstance& scaled = create("resizable");
    EXPECT_TRUE(scaled.supportsEditorDpiScaling());
}

TEST_F(Vst3InstanceExtensionTest, editorSizesOutside10To16000AreRefusedAndLogged)
{
    struct Case {
        char const* key;
        bool accepted;
        int32_t width;
        int32_t height;
    };
    // The limits are inclusive: 16000 by 16000 passes. The tiny view is 9 by 300, and a width
    // below 10 is enough to refuse it although the height is fine.
    for (Case const& c : {Case{"tinyview", false, 0, 0}, Case{"hugeview", true, 16000, 16000}}) {
        SCOPED_TRACE(c.key);
        Vst3PluginInstance& instance = create(c.key);
        ASSERT_TRUE(instance.createEditor());
        // Starting at -1 shows that a refused size is written as 0 by 0 and not simply left alone.
        int32_t width = -1;
        int32_t height = -1;
        bool accepted = false;
        std::string const log = captureFd(1, [&] { accepted = instance.getPluginSize(width, height); });
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(countOf(log, "IPlugView::getSize returned invalid size: 9, 300"), c.accepted ? 0u : 1u) << log;
        // A view that cannot resize answers its own size, whatever was asked; one out of
        // range leaves the asked size.
        width = 800;
        height = 600;
        // The huge view turns 800 by 600 into its own 16000 by 16000; the tiny view's 9 by 300 is
        // ignored and 800 by 600 stays.
        instance.checkEditorSize(width, height);
        EXPECT_EQ(width, c.accepted ? 16000 : 800);
        EXPECT_EQ(height, c.accepted ? 16000 : 600);
    }
}

TEST_F(Vst3InstanceExtensionTest, aResizableViewConstrainsSizesWithinTheWindowRange)
{
    Vst3PluginInstance& instance = create("resizable");
    ASSERT_TRUE(instance.createEditor());
    EXPECT_TRUE(instance.isEditorResizable());
    // The plug-in lowers the width from 333 to 330 and raises the height from 20 to 50. Both
    // results lie within the window range, so they are taken over.
    int32_t width = 333;
    int32_t height = 20;
    EXPECT_TRUE(instance.constrainEditorSize(width, height));
    EXPECT_EQ(width, 330);
    EXPECT_EQ(height, 50);
    // The plug-in's constraint gives a size no window can have: the size stays.
    width = 20005;
    height = 300;
    // False means that no usable size came back; the caller's width stays at 20005 and is not
    // clamped to 16000.
    EXPECT_FALSE(instance.constrainEditorSize(width, height));
    EXPECT_EQ(width, 20005);
    width = 333;
    height = 20;
    // For a resizable view this check applies the same constraint as above, where a fixed view
    // would answer its own size.
    instance.checkEditorSize(width, height);
    EXPECT_EQ(width, 330);
    EXPECT_EQ(height, 50);
    mJournal.clear();
    instance.setEditorContentScaleFactor(1.5);
    EXPECT_EQ(journal("view.setContentScaleFactor main 1.5").size(), 1u);
}

TEST_F(Vst3InstanceExtensionTest, keyModifiersAreTranslatedAndOnlyShiftCommandAndAltPass)
{
    Vst3PluginInstance& instance = create("editor");
    ASSERT_TRUE(instance.createEditor());
    mJournal.clear();
    EXPECT_TRUE(instance.onEditorKeyDown(u'a', 0, 0x3));   // Shift and the command key
    EXPECT_FALSE(instance.onEditorKeyUp(0, 17, 0x8 | 0xF0)); // Alt and bits that mean nothing here
    // The host's modifier bits differ from those of VST3. Shift (1) stays 1 and the command key
    // (2) becomes 4, together 5; 97 is the code of the letter a.
    EXPECT_EQ(journal("view.onKeyDown main 97 0 5").size(), 1u);
    // Alt (8) becomes 2, and the bits of 0xF0 are dropped instead of being passed on.
    EXPECT_EQ(journal("view.onKeyUp main 0 17 2").size(), 1u);
}

TEST_F(Vst3InstanceExtensionTest, textsGiveValuesOnlyInsideZeroToOne)
{
    Vst3PluginInstance& instance = create("single");
    PluginParameterInfo& gain = *instance.getParameters().at(0);
    EXPECT_DOUBLE_EQ(instance.getParameterValueFromText(gain, String("0.25")), 0.25);
    struct Case {
        char const* text;
        char const* message;
    };
    // The first three texts convert to a number that is then refused. Since nan compares false
    // with both bounds, the check has to demand a value inside the range. The last text already
    // fails in the conversion.
    for (Case const& c : {Case{"1.5", "Plug-in normalized value from text is not in the range 0...1"},
                          Case{"-0.5", "Plug-in normalized value from text is not in the range 0...1"},
                          Case{"nan", "Plug-in normalized value from text is not in the range 0...1"},
                          Case{"loud", "Could not get parameter value from string"}}) {
        SCOPED_TRACE(c.text);
        // If nothing is thrown, this text stays and the comparison fails with a readable message.
        std::string message = "(no exception)";
        try {
            instance.getParameterValueFromText(gain, String(c.text));
        } catch (PluginException const& exception) {
            message = exception.getMessage().getStdString();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(Vst3InstanceExtensionTest, noteExpressionsCountOnlyTheFourCommonTypes)
{
    Vst3PluginInstance& none = create("single");
    EXPECT_FALSE(none.supportsNoteExpressions());
    Vst3PluginInstance& offering = create("noteexp");
    EXPECT_TRUE(offering.supportsNoteExpressions());
    // Types are looked up by their id, not by their position: 104 is found although the list is
    // far shorter.
    EXPECT_TRUE(offering.supportsNoteExpressionType(0, 0, 104)); // the fifth, a custom one
    EXPECT_FALSE(offering.supportsNoteExpressionType(0, 0, 3));
    // A zeroed info has type id 0, which is not the tuning type, so the last check fails unless
    // the search really filled it in.
    Steinberg::Vst::NoteExpressionTypeInfo info{};
    EXPECT_TRUE(offering.findNoteExpressionInfo(0, 0, Steinberg::Vst::kTuningTypeID, info));
    EXPECT_EQ(info.typeId, Steinberg::Vst::kTuningTypeID);
}
