// Editor handling of the instance and the editor window requests, with the test
// format's editor: a real X11 window that the plug-in makes inside the host's editor
// window on a private X server (1280 x 800, no window manager). The calls reaching the
// plug-in are read from its journal, the windows with the X tools, and what reaches
// the engine from the recording connection handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/String.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/requests/EditorWindowRequests.h"
#include "plugin/window/PluginWindow.h"
#include "plugin/window/XcbPluginWindow.h"
#include "support/InProcessEngine.h"
#include "support/InstanceTestSupport.h"
#include "support/TestFormat.h"
#include "support/WireBytes.h"
#include "support/XInspect.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using namespace EngineRequestType;

using Names = std::vector<std::string>;

// The arguments of an open request; by default the engine knows neither the position
// nor the size, and the display is (0, 0, 1920, 1080).
struct OpenArguments {
    uint32_t parent = 0;
    std::string title = "Editor";
    // The position counts only with positionKnown, the size only with sizeKnown. Otherwise x and y
    // stay 0 and the sides -1, the values an OpenGUIRequest also reports for what was not sent.
    bool positionKnown = false;
    int32_t x = 0;
    int32_t y = 0;
    bool sizeKnown = false;
    int32_t width = -1;
    int32_t height = -1;
    double scale = 1.0;
    int32_t displayX = 0;
    int32_t displayY = 0;
    int32_t displayWidth = 1920;
    int32_t displayHeight = 1080;
};

// An editor of a fixed 400 x 300 size.
TestPluginBehaviour fixedEditor()
{
    TestPluginBehaviour behaviour;
    behaviour.editor.has = true;
    behaviour.editor.size = {{400, 300}};
    return behaviour;
}

// A resizable editor that takes every size it is given.
TestPluginBehaviour resizableEditor()
{
    TestPluginBehaviour behaviour = fixedEditor();
    behaviour.editorResizable = true;
    // Answering true with both sides untouched means that the plug-in accepts the size as offered.
    behaviour.constrainEditorSize = [](int32_t&, int32_t&) { return true; };
    return behaviour;
}

// Where a window is on the screen and how large it is. Without a window manager there is no frame
// around it, so the absolute corner is the position the host asked for.
struct Placement {
    int x;
    int y;
    int width;
    int height;
    bool operator==(Placement const& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// Lets GoogleTest print a failed comparison as sizes and positions rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, Placement const& p)
{
    return out << p.width << " x " << p.height << " at (" << p.x << ", " << p.y << ")";
}

// The host's editor window of an instance; 0 when there is none.
uint32_t windowOf(TestFormatInstance& instance)
{
    // 0 is no valid X window ID, so it can stand for the missing window.
    return instance.getEditorWindow() != nullptr ? instance.getEditorWindow()->getWindowId() : 0;
}

Placement placementOf(uint32_t window)
{
    // Asks the X server through xwininfo and not the host's own record, so the tests compare what
    // is really on the screen.
    std::string const info = xwininfo(window).out;
    return {xwininfoField(info, "Absolute upper-left X: "), xwininfoField(info, "Absolute upper-left Y: "),
            xwininfoField(info, "Width: "), xwininfoField(info, "Height: ")};
}

class PluginEditorTest : public InstanceRecordingTest {
protected:
    // Defines a plug-in with the given behaviour and returns a finished instance of it. The ID
    // serves as the instance's ID and as part of the plug-in's, so a test that needs several
    // behaviours must pass a different one each time.
    TestFormatInstance& withEditor(TestPluginBehaviour const& behaviour, int32_t id = 1)
    {
        std::string const pluginId = "editor.test." + std::to_string(id);
        TestFormat::define(pluginId, behaviour);
        TestFormatInstance& instance = finished(pluginId, id);
        // Creation leaves calls of its own in the journal; without this they would stand before
        // the first call of the opening.
        instance.clearJournal();
        return instance;
    }

    static void open(TestFormatInstance& instance, OpenArguments const& a = OpenArguments())
    {
        instance.openGUI(a.parent, String(a.title.c_str()), a.positionKnown, a.x, a.y, a.sizeKnown, a.width, a.height,
                         a.scale, a.displayX, a.displayY, a.displayWidth, a.displayHeight);
    }

    // Runs the host's loop on this thread while `driver` runs on another; the loop ends
    // when the driver returns.
    void drive(std::function<void()> const& driver)
    {
        // A failed ASSERT in the driver returns only from the driver, so the quit is still posted
        // and the main loop ends. It is posted because setQuit() has to run on the thread that
        // runs the loop.
        std::thread thread([&] {
            driver();
            mHost->postToMainThread([this] { mHost->setQuit(); });
        });
        mHost->run();
        // Joined before drive() returns, because the thread uses the driver and this fixture by
        // reference.
        thread.join();
    }

    // From the driver: an answer computed on the main thread.
    bool mainThreadSays(std::function<bool()> const& question)
    {
        // -1 means not answered yet, 0 no and 1 yes. Calling this on the main thread would wait
        // for a task that only that same thread can run.
        std::atomic<int> answer{-1};
        mHost->postToMainThread([&] { answer = question() ? 1 : 0; });
        EXPECT_TRUE(waitUntil([&] { return answer.load() >= 0; }));
        return answer.load() == 1;
    }

    static bool journalHas(TestFormatInstance& instance, std::string const& call)
    {
        // The whole entry has to match, arguments included: "setEditorSize 640 480" is not found
        // by its name alone.
        Names const calls = instance.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

} // namespace

// --- Opening --------------------------------------------------------------------------------------------

TEST_F(PluginEditorTest, anEmbeddedEditorOpensInTheAdaptersOrderCentredOnTheDisplayAndOnlyOnce)
{
    TestFormatInstance& instance = withEditor(fixedEditor());
    OpenArguments arguments;
    arguments.scale = 1.5;
    open(instance, arguments);

    // The scale is handed over twice, before the size is first read and again before attaching.
    // The size is read again after attaching as well, and it is that second answer which goes to
    // resizePlugin.
    EXPECT_EQ(instance.calls(),
              (Names{"prefersFloatingEditor", "hasEditor", "createEditor", "shouldSetEditorContentScaleFactor",
                     "setEditorContentScaleFactor 1.5", "getPluginSize", "shouldSetEditorContentScaleFactor",
                     "setEditorContentScaleFactor 1.5", "attachEditor", "getPluginSize", "resizePlugin 400 300",
                     "showEditor"}));
    uint32_t const window = windowOf(instance);
    ASSERT_NE(window, 0u);
    // Centred on the default display: (1920 - 400) / 2 = 760 and (1080 - 300) / 2 = 390.
    EXPECT_EQ(placementOf(window), (Placement{760, 390, 400, 300}));
    std::string const info = xwininfo(window).out;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_NE(xprop(window).find("WM_NAME(UTF8_STRING) = \"Editor\""), std::string::npos);
    // The host must have found the very window that the plug-in made inside its own.
    EXPECT_EQ(instance.getEditorWindow()->getPluginWindowId(), instance.getEditorPluginWindow());
    EXPECT_FALSE(instance.isEditorHidden());
    EXPECT_TRUE(sent().empty()) << "opening tells the engine nothing";

    instance.clearJournal();
    open(instance, arguments);
    EXPECT_TRUE(instance.calls().empty()) << "a second open asks the plug-in nothing";
    // The same window ID as before: the second open neither replaces the window nor adds one.
    EXPECT_EQ(windowOf(instance), window);
}

TEST_F(PluginEditorTest, theWindowIsPlacedAtTheGivenPositionOrCentredWithinSixteenBits)
{
    struct Case {
        char const* name;
        OpenArguments arguments;
        Placement expected;
    };
    // Builds the arguments of one case: a known size first, then whatever the case changes.
    auto with = [](int32_t width, int32_t height, std::function<void(OpenArguments&)> const& change) {
        OpenArguments arguments;
        arguments.sizeKnown = true;
        arguments.width = width;
        arguments.height = height;
        change(arguments);
        return arguments;
    };
    // The display is (0, 0, 1920, 1080) unless changed. A 2000 wide window does not fit, so it
    // starts at displayX = 100, while its height is centred: 50 + (1080 - 300) / 2 = 440. The far
    // display would give 30000 + (10000 - 400) / 2 = 34800, which is held at 32767, since X
    // positions are signed 16-bit numbers. A given position is not centred, but held to the same
    // range: 70000 becomes 32767 and -70000 becomes -32768.
    std::vector<Case> const cases = {
        {"centred", with(400, 300, [](OpenArguments&) {}), {760, 390, 400, 300}},
        {"wider than the display: at its left edge",
         with(2000, 300, [](OpenArguments& a) { a.displayX = 100, a.displayY = 50; }), {100, 440, 2000, 300}},
        {"a given position, off the screen", with(400, 300, [](OpenArguments& a) { a.positionKnown = true, a.x = -20, a.y = 30; }),
         {-20, 30, 400, 300}},
        {"a display far out: the largest X position",
         with(400, 300, [](OpenArguments& a) { a.displayX = 30000, a.displayWidth = 10000; }), {32767, 390, 400, 300}},
        {"a given position beyond 16 bits",
         with(400, 300, [](OpenArguments& a) { a.positionKnown = true, a.x = 70000, a.y = -70000; }),
         {32767, -32768, 400, 300}},
    };
    // A resizable editor that takes the engine's size keeps the first placement.
    TestFormatInstance& instance = withEditor(resizableEditor());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        open(instance, c.arguments);
        ASSERT_NE(windowOf(instance), 0u);
        EXPECT_EQ(placementOf(windowOf(instance)), c.expected);
        // Ends the editor, so that the next case opens a new window. With one still open, the next
        // open would do nothing and the old placement would be compared.
        instance.editorWindowClosed();
        ASSERT_EQ(instance.getEditorWindow(), nullptr);
    }
}

TEST_F(PluginEditorTest, theFirstSizeComesFromTheEngineThePluginOrTheDefault)
{
    struct Case {
        char const* name;
        bool resizable;
        bool sizeKnown;
        // Used only with sizeKnown, and then only if the editor is resizable and both sides are at
        // least 10.
        int32_t width, height;
        bool pluginSizeAtFirst;   // else only once the editor is attached
        bool resizes;             // resizePlugin's answer
        Placement expected;
        Names calls;              // from createEditor's answer on, without the scale calls
        bool logsNoInitialSize;
    };
    // Centred on a 1280 x 800 display: 500 x 400 gives (780 / 2, 400 / 2) = (390, 200), and 640 x
    // 480 gives (320, 160). For 800 x 107 the height leaves 693, and half of it is rounded down to
    // 346. When a size is refused, or known only after attaching, the window is resized and must
    // be centred again for its final size.
    std::vector<Case> const cases = {
        {"resizable, the engine's size taken", true, true, 500, 400, true, true, {390, 200, 500, 400},
         {"constrainEditorSize", "attachEditor", "resizePlugin 500 400", "getEditorResizeHints", "showEditor"}, false},
        {"resizable, a side below 10 is no size: the plug-in's", true, true, 9, 400, true, true, {320, 160, 640, 480},
         {"getPluginSize", "attachEditor", "resizePlugin 640 480", "getEditorResizeHints", "showEditor"}, false},
        {"fixed size: the engine's size is not asked for", false, true, 500, 400, true, true, {320, 160, 640, 480},
         {"getPluginSize", "attachEditor", "getPluginSize", "resizePlugin 640 480", "showEditor"}, false},
        {"resizable, refusing the size: the plug-in's own again", true, true, 500, 400, true, false,
         {320, 160, 640, 480},
         {"constrainEditorSize", "attachEditor", "resizePlugin 500 400", "getPluginSize", "resizePlugin 640 480",
          "getEditorResizeHints", "showEditor"},
         false},
        // As plug-ins that know their size only once they have a parent: the window
        // opens at the default size and takes the plug-in's, centred again.
        {"no size before the editor is attached", false, false, -1, -1, false, true, {240, 346, 800, 107},
         {"getPluginSize", "attachEditor", "getPluginSize", "resizePlugin 800 107", "showEditor"}, true},
    };
    // Every case gets an instance and a plug-in definition of its own, so that no behaviour
    // carries over.
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TestPluginBehaviour behaviour = c.resizable ? resizableEditor() : fixedEditor();
        // Without a content scale the plug-in is still asked whether it wants one, but no scale is
        // set. Those questions are filtered out further down.
        behaviour.editor.setsContentScale = false;
        behaviour.editor.resizes = c.resizes;
        std::pair<int32_t, int32_t> const pluginSize = c.pluginSizeAtFirst ? std::pair(640, 480) : std::pair(800, 107);
        // With no size at first, the window has to open at the default size, and the log must say
        // so.
        behaviour.editor.size = c.pluginSizeAtFirst ? std::optional(pluginSize) : std::nullopt;
        // The size is captured by value, because the hook is kept with the plug-in's behaviour,
        // while the variable ends with this pass of the loop.
        behaviour.editor.during = [pluginSize](TestFormatInstance& plugin, std::string const& call) {
            if (call == "attachEditor") {
                // Where the size was known from the start this writes the same value again; only
                // the late case changes here.
                plugin.behaviour().editor.size = pluginSize;
            }
        };
        TestFormatInstance& instance = withEditor(behaviour, id++);
        OpenArguments arguments;
        arguments.sizeKnown = c.sizeKnown;
        arguments.width = c.width;
        arguments.height = c.height;
        arguments.displayWidth = 1280;
        arguments.displayHeight = 800;
        // The host's log goes to standard output, so descriptor 1 is captured while the editor
        // opens.
        std::string const log = captureFd(1, [&] { open(instance, arguments); });
        ASSERT_NE(windowOf(instance), 0u);
        EXPECT_EQ(placementOf(windowOf(instance)), c.expected);
        EXPECT_EQ(instance.getEditorWindow()->getWidth(), c.expected.width);
        Names calls = instance.calls();
        // There are at least three calls to drop: the window asserted above exists only if the
        // opening got past createEditor.
        calls.erase(calls.begin(), calls.begin() + 3); // prefersFloatingEditor, hasEditor, createEditor
        calls.erase(std::remove(calls.begin(), calls.end(), "shouldSetEditorContentScaleFactor"), calls.end());
        EXPECT_EQ(calls, c.calls);
        // Compared as a yes or no, so the message is also checked to be absent in the cases that
        // have a size in time.
        EXPECT_EQ(log.find("Could not get initial size of plugin before opening window") != std::string::npos,
                  c.logsNoInitialSize)
            << log;
    }
}

TEST_F(PluginEditorTest, aScaleThatIsNoNumberOrNotAboveZeroIsOne)
{
    TestFormatInstance& instance = withEditor(fixedEditor());
    // A NaN compares false with everything, so a plain test for "not above zero" would let it
    // through. Infinity is above zero, and yet no usable scale.
    for (double const scale : {std::nan(""), -2.0, 0.0, HUGE_VAL}) {
        SCOPED_TRACE(scale);
        // Cleared for every value, so that the count below covers a single opening.
        instance.clearJournal();
        OpenArguments arguments;
        arguments.scale = scale;
        open(instance, arguments);
        ASSERT_NE(instance.getEditorWindow(), nullptr);
        EXPECT_EQ(instance.getEditorWindow()->getScaleFactor(), 1.0f);
        // Two calls, because one opening sets the scale twice: before the size is read and before
        // attaching.
        EXPECT_EQ(instance.callsNamed("setEditorContentScaleFactor 1.0").size(), 2u);
        instance.editorWindowClosed();
    }
}

TEST_F(PluginEditorTest, theResizeHintsOfAResizableEditorReachTheWindowManager)
{
    TestPluginBehaviour behaviour = resizableEditor();
    // The hints give an aspect ratio of 16 to 9 and nothing else, so the window may carry the
    // ratio, but no minimum size.
    behaviour.editor.resizeHints = {{true, 16, 9}};
    TestFormatInstance& instance = withEditor(behaviour);
    open(instance);
    std::string const properties = xprop(windowOf(instance));
    EXPECT_NE(properties.find("program specified minimum aspect ratio: 16/9"), std::string::npos) << properties;
    EXPECT_EQ(properties.find("program specified minimum size"), std::string::npos);
}

TEST_F(PluginEditorTest, aFailedOpenClosesThePluginsEditorLeavesNoWindowAndTellsTheEngineNothing)
{
    struct Case {
        char const* name;
        std::function<void(TestPluginBehaviour&)> change;
        // Only the end of the journal is compared, since that is where the cases differ.
        Names lastCalls;
        std::string logged;
    };
    // closeEditor is due only once createEditor has succeeded, so the first two cases end without
    // it. The width of 16001 is one above the largest allowed side, and counts as no size at all.
    std::vector<Case> const cases = {
        {"no editor", [](TestPluginBehaviour& b) { b.editor.has = false; }, {"prefersFloatingEditor", "hasEditor"}, ""},
        {"the editor cannot be made", [](TestPluginBehaviour& b) { b.editor.creates = false; }, {"hasEditor", "createEditor"},
         ""},
        {"attaching fails", [](TestPluginBehaviour& b) { b.editor.attaches = false; }, {"attachEditor", "closeEditor"},
         ""},
        {"the plug-in makes no window", [](TestPluginBehaviour& b) { b.editor.makesWindow = false; },
         {"attachEditor", "closeEditor"}, "Plugin did not create it's window inside the plugin window"},
        {"no size at all", [](TestPluginBehaviour& b) { b.editor.size.reset(); }, {"getPluginSize", "closeEditor"},
         "Could not get initial size of plugin before opening window"},
        {"a size beyond the window limits", [](TestPluginBehaviour& b) { b.editor.size = {{16001, 300}}; },
         {"getPluginSize", "closeEditor"}, "Could not get initial size of plugin before opening window"},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TestPluginBehaviour behaviour = fixedEditor();
        c.change(behaviour);
        // Stays 0 in the cases that fail before attaching. The check for a window left behind is
        // then skipped, as the hook saw none.
        uint32_t window = 0;
        behaviour.editor.during = [&window](TestFormatInstance& plugin, std::string const& call) {
            if (call == "attachEditor") {
                // Noted while the window exists; after the failed open the instance no longer has
                // it to ask.
                window = plugin.getEditorWindow()->getWindowId();
            }
        };
        TestFormatInstance& instance = withEditor(behaviour, id++);
        std::string const log = captureFd(1, [&] { open(instance); });
        Names const calls = instance.calls();
        // Stops here if the journal is too short, because the subtraction below would otherwise go
        // before its beginning.
        ASSERT_GE(calls.size(), c.lastCalls.size());
        EXPECT_EQ(Names(calls.end() - static_cast<std::ptrdiff_t>(c.lastCalls.size()), calls.end()), c.lastCalls);
        EXPECT_EQ(instance.getEditorWindow(), nullptr);
        if (window != 0) {
            xcb_connection_t* connection = mHost->getConnection();
            // A round trip on the host's own connection: the reply comes only after the server has
            // handled every earlier request, the window's destruction included. xwininfo uses a
            // connection of its own and could otherwise still see the window. xcb leaves it to the
            // caller to free the reply.
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            EXPECT_NE(xwininfo(window).status, 0) << "no window left";
        }
        if (!c.logged.empty()) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(PluginEditorTest, aPluginThatClosesItsEditorWhileItOpensEndsTheOpening)
{
    // Counted up before use, so the instances get the IDs from 1 on.
    int32_t id = 0;
    for (std::string const closingCall : {"attachEditor", "attachEditor refusing", "resizePlugin", "showEditor"}) {
        SCOPED_TRACE(closingCall);
        TestPluginBehaviour behaviour = fixedEditor();
        // In the refusing case the plug-in both closes its editor and reports that attaching
        // failed, so two reasons to end the opening meet.
        behaviour.editor.attaches = closingCall != "attachEditor refusing";
        // The flag is shared because the hook is a std::function that gets copied along with the
        // behaviour. All copies must see that the close has already happened.
        auto closed = std::make_shared<bool>(false);
        behaviour.editor.during = [closingCall, closed](TestFormatInstance& plugin, std::string const& call) {
            // True if closingCall begins with the name of the call. "attachEditor" thus matches
            // both attaching cases, and the flag limits the close to one.
            if (closingCall.rfind(call, 0) == 0 && !*closed) {
                *closed = true;
                // The close arrives from inside a call of the opening itself, which must notice on
                // return that its window has gone.
                plugin.editorWindowClosed();
            }
        };
        TestFormatInstance& instance = withEditor(behaviour, ++id);
        open(instance);
        EXPECT_EQ(instance.getEditorWindow(), nullptr);
        // Exactly one: the opening must not close again what the plug-in has already closed, not
        // even when attaching also failed.
        EXPECT_EQ(instance.callsNamed("closeEditor").size(), 1u);
        EXPECT_EQ(sent(), Names{"PluginWindowClosedNotification()"});
    }
}

TEST_F(PluginEditorTest, aFloatingEditorIsThePluginsOwnAndOnlyClosingReachesIt)
{
    TestPluginBehaviour behaviour;
    behaviour.editor.has = true;
    // This is asked first, so an editor that prefers to float never reaches hasEditor or
    // createEditor.
    behaviour.editor.prefersFloating = true;
    TestFormatInstance& floating = withEditor(behaviour, 1);
    OpenArguments arguments;
    arguments.parent = 77;
    arguments.title = "Floating";
    open(floating, arguments);
    EXPECT_EQ(floating.calls(),
              (Names{"prefersFloatingEditor", "openFloatingEditor 77", "setFloatingEditorTitle Floating", "showEditor"}));
    EXPECT_TRUE(floating.isFloatingEditorOpen());
    EXPECT_EQ(floating.getEditorWindow(), nullptr);
    floating.clearJournal();
    // The floating editor is still open, so a second open must not reach the plug-in, just as with
    // an embedded one.
    open(floating, arguments);
    floating.hideEditorWindow();
    floating.showEditorWindow();
    floating.setWindowTitle(String("Later"));
    EXPECT_TRUE(floating.calls().empty()) << "no second editor, and no window of ours to show, hide or title";
    floating.editorWindowClosed();
    EXPECT_EQ(floating.calls(), Names{"closeEditor"});
    EXPECT_FALSE(floating.isFloatingEditorOpen());
    EXPECT_EQ(sent(), Names{"PluginWindowClosedNotification()"});

    // A plug-in that cannot open its own window gets no embedded one in its place.
    behaviour.editor.opensFloating = false;
    // A second ID, because the first one keeps the behaviour it was defined with.
    TestFormatInstance& refusing = withEditor(behaviour, 2);
    open(refusing, arguments);
    // The journal ends at the refusal. Falling back to an embedded editor would show up here as
    // hasEditor and createEditor.
    EXPECT_EQ(refusing.calls(), (Names{"prefersFloatingEditor", "openFloatingEditor 77"}));
    EXPECT_FALSE(refusing.isFloatingEditorOpen());
    EXPECT_EQ(refusing.getEditorWindow(), nullptr);
    EXPECT_TRUE(sent().empty());
}

// --- Showing, hiding and the window's reports -------------------------------------------------------------

TEST_F(PluginEditorTest, hideAndShowActOnceAndReportsWaitForAShownAndSetUpWindow)
{
    TestPluginBehaviour behaviour = resizableEditor();
    // Reports made while the host sets the window up are the host's own doing.
    behaviour.editor.during = [](TestFormatInstance& plugin, std::string const& call) {
        if (call == "resizePlugin" || call == "showEditor") {
            // Reports from inside the two calls, before the opening is complete. The moved report
            // reaches the plug-in even so; the size does not, and the engine hears of neither.
            plugin.editorWindowMoved(1, 2);
            plugin.editorWindowResized(20, 20);
        }
    };
    TestFormatInstance& instance = withEditor(behaviour);
    OpenArguments arguments;
    arguments.sizeKnown = true;
    arguments.width = 400;
    arguments.height = 300;
    open(instance, arguments);
    // Switched off, as showing the window again below would otherwise bring up the same reports.
    instance.behaviour().editor.during = nullptr;
    EXPECT_TRUE(journalHas(instance, "editorWindowMoved 1 2"));
    EXPECT_FALSE(journalHas(instance, "setEditorSize 20 20"));
    EXPECT_TRUE(sent().empty());

    instance.clearJournal();
    instance.hideEditorWindow();
    // The second hide, like the second show below, must not reach the plug-in: the journal has one
    // call of each.
    instance.hideEditorWindow();
    EXPECT_TRUE(instance.isEditorHidden());
    EXPECT_FALSE(instance.getWindow()->isShown());
    // The plug-in is still told of the move, as the journal shows further down, but no
    // notification goes to the engine.
    instance.editorWindowMoved(5, 6);
    EXPECT_TRUE(sent().empty()) << "a hidden window's moves are not the user's";
    instance.showEditorWindow();
    instance.showEditorWindow();
    EXPECT_TRUE(instance.getWindow()->isShown());
    EXPECT_EQ(instance.calls(), (Names{"hideEditor", "editorWindowMoved 5 6", "showEditor"}));

    instance.clearJournal();
    instance.editorWindowMoved(5, 6);
    // 5 is below the smallest side of 10, and 16001 is one above the largest. 10 x 10 lies exactly
    // on the lower limit and is the only size of the three that counts.
    instance.editorWindowResized(5, 5);
    instance.editorWindowResized(10, 16001);
    instance.editorWindowResized(10, 10);
    instance.editorWindowRaisedByUser();
    EXPECT_EQ(sent(), (Names{"PluginWindowMovedNotification(x: 5 0x00000005, y: 6 0x00000006)",
                             "PluginWindowSizedNotification(width: 10 0x0000000A, height: 10 0x0000000A, "
                             "wasResizedByUser: true)",
                             "PluginWindowRaisedByUserNotification()"}));
    Names calls = instance.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setEditorSize 10 10"), 1);
    // Counts the calls with whatever size. Together with the count above, this proves that the one
    // call is the one with 10 x 10.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](std::string const& call) {
                  return call.rfind("setEditorSize", 0) == 0;
              }),
              1)
        << "sizes outside 10 to 16000 reach nobody";
}

TEST_F(PluginEditorTest, aFixedSizeEditorTellsThePluginOfAResizeButNotTheEngine)
{
    TestFormatInstance& instance = withEditor(fixedEditor());
    open(instance);
    instance.clearJournal();
    instance.editorWindowResized(500, 400);
    // The plug-in hears of the resize as coming from the user, since the host did not ask for 500
    // x 400. The engine gets no notification, because this editor is not resizable.
    EXPECT_EQ(instance.calls(), (Names{"editorWindowResized 500 400 by user", "setEditorSize 500 400"}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(PluginEditorTest, theHostsOwnResizeIsToldFromTheUsersOnTheXServer)
{
    TestFormatInstance& instance = withEditor(resizableEditor());
    OpenArguments arguments;
    // A fixed position gives the expected notifications known numbers; a centred window would
    // depend on the display.
    arguments.positionKnown = true;
    arguments.x = 50;
    arguments.y = 40;
    arguments.sizeKnown = true;
    arguments.width = 600;
    arguments.height = 400;
    open(instance, arguments);
    uint32_t const window = windowOf(instance);
    XcbPluginWindow* const xcbWindow = instance.getWindow();
    // Reading the notifications also removes them, so this drops what came before the part under
    // test.
    sent();
    drive([&] {
        // Reports count only for a shown window, so nothing is moved or resized until the server
        // has mapped it.
        ASSERT_TRUE(waitUntil([&] { return mainThreadSays([&] { return xcbWindow->isMapped(); }); }));
        // Posted, because the driver runs on a thread of its own while the window belongs to the
        // main thread.
        mHost->postToMainThread([&] { instance.resizeEditorWindow(700, 500); });
        // Each step is waited for before the next one starts. Otherwise two changes could be on
        // their way together, and the order of the notifications would be open.
        ASSERT_TRUE(waitUntil([&] { return journalHas(instance, "editorWindowResized 700 500 by host"); }));
        // xdotool changes the window from outside, so the host receives a size that it did not ask
        // for and must take it for the user's.
        xdotool({"windowsize", std::to_string(window), "640", "480"});
        ASSERT_TRUE(waitUntil([&] { return journalHas(instance, "setEditorSize 640 480"); }));
        xdotool({"windowmove", std::to_string(window), "100", "120"});
        ASSERT_TRUE(waitUntil([&] { return journalHas(instance, "editorWindowMoved 100 120"); }));
    });
    Names const calls = instance.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](std::string const& call) { return call.rfind("setEditorSize", 0) == 0; }),
              1)
        << "the host's own size is not given back to the plug-in";
    // Every configure event but the one at the position the host asked for reports
    // the position, moved or not.
    EXPECT_EQ(sent(), (Names{"PluginWindowSizedNotification(width: 700 0x000002BC, height: 500 0x000001F4, "
                             "wasResizedByUser: false)",
                             "PluginWindowMovedNotification(x: 50 0x00000032, y: 40 0x00000028)",
                             "PluginWindowSizedNotification(width: 640 0x00000280, height: 480 0x000001E0, "
                             "wasResizedByUser: true)",
                             "PluginWindowMovedNotification(x: 100 0x00000064, y: 120 0x00000078)"}));
}

// --- The requests ---------------------------------------------------------------------------------------------

TEST_F(PluginEditorTest, anOpenRequestCarriesThePositionAndTheSizeOnlyWhenKnown)
{
    // Makes the request types known to readRequest(), which has to pick the class from the leading
    // type code.
    PluginHostRequest::registerAll();
    auto read = [](std::vector<uint8_t> const& body) {
        // The type code goes in front here and not into the body, because writeTo() writes only
        // the body, and that is compared with these bytes below.
        std::vector<uint8_t> bytes = WireBytes().int32(OPEN_GUI).bytes;
        bytes.insert(bytes.end(), body.begin(), body.end());
        return readWhole(bytes, [](base::core::InputStream& in) {
            SmartPtr<PluginHostRequest> request = PluginHostRequest::readRequest(nullptr, in);
            // Null if another request type was read; the tests assert on that before using it. The
            // object is shared by two smart pointers for a moment, so its count has to live in the
            // object itself.
            return SmartPtr<OpenGUIRequest>(dynamic_cast<OpenGUIRequest*>(request.get()));
        });
    };
    // The window handle has a bit set above the low 32, so that cutting it down to a window ID can
    // be seen. Both flags are false, and each is directly followed by the next field, with no
    // position or size on the wire.
    std::vector<uint8_t> const unknown = WireBytes()
                                             .int32(3)
                                             .int64(0x100000007LL)
                                             .text("Title")
                                             .boolean(false)
                                             .boolean(false)
                                             .float64(2.0)
                                             .int32(10)
                                             .int32(20)
                                             .int32(1920)
                                             .int32(1080)
                                             .bytes;
    // Instance ID, handle, title with its 4-byte length, two flags, scale and four display
    // numbers: 4 + 8 + 9 + 2 + 8 + 16 = 47 bytes.
    EXPECT_EQ(unknown.size(), 4u + 8 + (4 + 5) + 1 + 1 + 8 + 16);
    SmartPtr<OpenGUIRequest> const request = read(unknown);
    ASSERT_NE(request.get(), nullptr);
    EXPECT_EQ(request->getPluginInstanceId(), 3);
    EXPECT_EQ(request->getParentWindowId(), 7u) << "X window ids are the low 32 bits";
    EXPECT_EQ(request->_x, 0);
    EXPECT_EQ(request->_y, 0);
    EXPECT_EQ(request->_width, -1);
    EXPECT_EQ(request->_height, -1);
    EXPECT_EQ(request->_displayWidth, 1920);
    EXPECT_FALSE(request->expectsReply());
    // Written back unchanged: the default position and size are not sent, and the handle keeps its
    // high bits although the window ID drops them.
    EXPECT_EQ(writtenBytes([&](base::core::OutputStream& out) { request->writeTo(out); }), unknown);
    EXPECT_EQ(request->asString().getStdString(),
              "OpenGUIRequest(pluginInstanceId: 3 0x00000003, parentWindowHandle: 4294967303 0x0000000100000007, "
              "windowTitle: \"Title\", isWindowPositionKnown: false, x: 0 0x00000000, y: 0 0x00000000, "
              "isWindowSizeKnown: false, width: -1 0xFFFFFFFF, height: -1 0xFFFFFFFF, displayScalingFactor: 2.0, "
              "displayX: 10 0x0000000A, displayY: 20 0x00000014, displayWidth: 1920 0x00000780, "
              "displayHeight: 1080 0x00000438)");
    // Cuts the body short at every length. Each time, reading has to end in an end-of-stream error
    // and not in a half-filled request.
    expectEveryTruncationEndsInEndOfStream(unknown, [](base::core::InputStream& in) {
        SmartPtr<OpenGUIRequest>(new OpenGUIRequest())->readFrom(in);
        return 0;
    });

    // The same body with both flags true, each now followed by its two numbers. The negative x
    // shows that positions are read as signed.
    std::vector<uint8_t> const known = WireBytes()
                                           .int32(3)
                                           .int64(5)
                                           .text("")
                                           .boolean(true)
                                           .int32(-30)
                                           .int32(40)
                                           .boolean(true)
                                           .int32(800)
                                           .int32(600)
                                           .float64(1.0)
                                           .int32(0)
                                           .int32(0)
                                           .int32(1280)
                                           .int32(800)
                                           .bytes;
    SmartPtr<OpenGUIRequest> const placed = read(known);
    ASSERT_NE(placed.get(), nullptr);
    EXPECT_EQ(placed->_x, -30);
    EXPECT_EQ(placed->_y, 40);
    EXPECT_EQ(placed->_width, 800);
    EXPECT_EQ(placed->_height, 600);
    EXPECT_EQ(writtenBytes([&](base::core::OutputStream& out) { placed->writeTo(out); }), known);

    // The low 32 bits are what reaches the plug-in.
    TestPluginBehaviour floating;
    floating.editor.has = true;
    floating.editor.prefersFloating = true;
    // The instance ID of 3 is the one that the request read from its bytes, which is how the
    // request finds this instance.
    TestFormatInstance& instance = withEditor(floating, 3);
    request->setHandler(mHandler.get());
    request->run(*mHost);
    // Runs the request that was read first, so the 7 has come all the way from the 64-bit handle
    // 0x100000007.
    EXPECT_EQ(instance.callsNamed("openFloatingEditor 7").size(), 1u);
}

TEST_F(PluginEditorTest, theOtherEditorRequestsShowHideRetitleCloseOrDoNothing)
{
    PluginHostRequest::registerAll();
    auto read = [](std::vector<uint8_t> const& bytes) {
        return readWhole(bytes, [](base::core::InputStream& in) { return PluginHostRequest::readRequest(nullptr, in); });
    };
    // The bytes of each request and how it prints. run() below picks the requests by their index
    // in this list, so their order matters. The last two are for the whole application and carry
    // no instance ID.
    struct Form {
        std::vector<uint8_t> bytes;
        char const* printed;
    } const forms[] = {
        {WireBytes().int32(SHOW_GUI).int32(1).bytes, "ShowGUIRequest(pluginInstanceId: 1 0x00000001)"},
        {WireBytes().int32(HIDE_GUI).int32(1).bytes, "HideGUIRequest(pluginInstanceId: 1 0x00000001)"},
        {WireBytes().int32(CLOSE_GUI).int32(1).bytes, "CloseGUIRequest(pluginInstanceId: 1 0x00000001)"},
        {WireBytes().int32(SET_WINDOW_TITLE).int32(1).text("Retitled").bytes,
         "SetWindowTitleRequest(pluginInstanceId: 1 0x00000001, value: \"Retitled\")"},
        {WireBytes().int32(ACTIVATE_APP_GUI).bytes, "ActivateAppGUIRequest()"},
        {WireBytes().int32(DEACTIVATE_APP_GUI).bytes, "DeactivateAppGUIRequest()"},
    };
    std::vector<SmartPtr<PluginHostRequest>> requests;
    for (Form const& form : forms) {
        requests.push_back(read(form.bytes));
        EXPECT_EQ(requests.back()->asString().getStdString(), form.printed);
        EXPECT_FALSE(requests.back()->expectsReply());
        // Each request gets its handler here, before run() executes it.
        requests.back()->setHandler(mHandler.get());
    }
    // The same request object may be run more than once, which the repeated calls below make use
    // of.
    auto run = [&](std::size_t index) { requests[index]->run(*mHost); };

    // The default instance ID of 1 is the one written into the requests above.
    TestFormatInstance& instance = withEditor(fixedEditor());
    open(instance);
    uint32_t const window = windowOf(instance);
    instance.clearJournal();
    run(1); // hide
    run(1);
    run(0); // show
    run(0);
    run(3); // title
    EXPECT_NE(xprop(window).find("WM_NAME(UTF8_STRING) = \"Retitled\""), std::string::npos);
    run(4);
    run(5);
    // The repeated requests add no calls, and a title for an embedded editor goes to the host's
    // window and not to the plug-in.
    EXPECT_EQ(instance.calls(), (Names{"hideEditor", "showEditor"}));
    EXPECT_TRUE(sent().empty()) << "the application requests answer nothing";
    run(2); // close
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    run(3); // a title without a window goes nowhere
    run(2); // a close without an editor is still reported
    // The plug-in is told to close again even though the editor has already gone, and the engine
    // likewise gets its second notification.
    EXPECT_EQ(instance.callsNamed("closeEditor").size(), 2u);
    EXPECT_EQ(sent(), (Names{"PluginWindowClosedNotification()", "PluginWindowClosedNotification()"}));
}

// --- Through the engine connection --------------------------------------------------------------------------

namespace {

class PluginEditorEngineTest : public InProcessEngineTest {};

} // namespace

TEST_F(PluginEditorEngineTest, theEngineOpensHidesShowsRetitlesAndClosesAnEditorAndHearsOfItsMoves)
{
    // Defined before the instance is created below, because the plug-in is looked up by this ID.
    TestFormat::define("editor.engine", fixedEditor());
    // Declared outside the driver, so that the journal can still be read once the loop has ended.
    SmartPtr<TestFormatInstance> instance;
    uint32_t window = 0;
    // The driver only collects these answers; they are compared after drive() has returned.
    Names opened, moved, hiddenAndShown, closed, closedAgain;
    bool hiddenWhileHidden = false;
    std::string title;
    // Each batch ends with a ping, so that the engine knows when the host is through.
    auto withPing = [&](RequestBatchBytes batch, int32_t pingId) {
        // The ping goes out in the same batch, behind the requests. Its reply is therefore printed
        // after whatever they caused, and the reply alone means that they caused nothing.
        mEngine.write(batch.request(PING).int32(pingId).bytes());
        return nextPrinted();
    };
    drive([&] {
        onMainThread([&] { instance = TestFormat::createAndFinish(*mHost, *mHandler, 5, "editor.engine"); });
        // Taken out here, as they would otherwise be mistaken for the answer to the open request.
        nextPrinted(); // the initial notifications
        // The body of the open request for instance 5: no parent, no known position or size, and a
        // 1280 x 800 display.
        std::vector<uint8_t> const open = WireBytes()
                                              .int32(5)
                                              .int64(0)
                                              .text("Engine")
                                              .boolean(false)
                                              .boolean(false)
                                              .float64(1.0)
                                              .int32(0)
                                              .int32(0)
                                              .int32(1280)
                                              .int32(800)
                                              .bytes;
        opened = withPing(RequestBatchBytes().request(OPEN_GUI).raw(open), 1);
        // The instance belongs to the main thread, so the driver lets that thread read the
        // window's ID.
        onMainThread([&] { window = windowOf(*instance); });
        // Leaves only the driver when it fails; drive() still ends the loop.
        ASSERT_NE(window, 0u);
        auto mapped = [&] {
            bool answer = false;
            // The window is checked for null first, so the question can be asked even when there
            // is none.
            onMainThread([&] { answer = instance->getWindow() != nullptr && instance->getWindow()->isMapped(); });
            return answer;
        };
        // A move made before the window is mapped would not be reported, and the next step waits
        // for that report.
        ASSERT_TRUE(waitUntil(mapped));
        xdotool({"windowmove", std::to_string(window), "300", "200"});
        // No ping is sent here: the move itself has to make the host write.
        moved = nextPrinted();

        // Hides twice, with an application request in between. The journal must still show a
        // single hideEditor at the end.
        hiddenAndShown = withPing(RequestBatchBytes()
                                      .request(HIDE_GUI)
                                      .int32(5)
                                      .request(DEACTIVATE_APP_GUI)
                                      .request(HIDE_GUI)
                                      .int32(5),
                                  2);
        // Asked between the two batches, as the next one shows the window again. The wait for ping
        // 2 makes sure that both hide requests are done.
        onMainThread([&] { hiddenWhileHidden = instance->isEditorHidden() && !instance->getWindow()->isShown(); });
        hiddenAndShown = withPing(RequestBatchBytes()
                                      .request(SHOW_GUI)
                                      .int32(5)
                                      .request(ACTIVATE_APP_GUI)
                                      .request(SET_WINDOW_TITLE)
                                      .int32(5)
                                      .string("Retitled"),
                                  3);
        // Read before the close request, because the window and its properties are gone after
        // that.
        title = xprop(window);
        closed = withPing(RequestBatchBytes().request(CLOSE_GUI).int32(5), 4);
        closedAgain = withPing(RequestBatchBytes().request(CLOSE_GUI).int32(5), 5);
    });

    // Only the ping's reply: opening an editor sends the engine no notification.
    EXPECT_EQ(opened, Names{"reply 1"});
    EXPECT_EQ(moved, Names{"5: PluginWindowMovedNotification(x: 300 0x0000012C, y: 200 0x000000C8)"});
    EXPECT_TRUE(hiddenWhileHidden);
    EXPECT_EQ(hiddenAndShown, Names{"reply 3"});
    EXPECT_NE(title.find("WM_NAME(UTF8_STRING) = \"Retitled\""), std::string::npos) << title;
    // The notification stands before the reply, so the engine knows of the closing when its ping
    // is answered.
    EXPECT_EQ(closed, (Names{"5: PluginWindowClosedNotification()", "reply 4"}));
    // A close without an open editor is still confirmed, so an engine that waits for the
    // notification does not wait in vain.
    EXPECT_EQ(closedAgain, (Names{"5: PluginWindowClosedNotification()", "reply 5"}));
    EXPECT_EQ(instance->callsNamed("hideEditor").size(), 1u);
    EXPECT_EQ(instance->callsNamed("showEditor").size(), 2u) << "once when it opened, once shown again";
}
