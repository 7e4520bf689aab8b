/*
 * Tests the X11 editor window end to end, with a real X server and no mocked calls. Each window
 * test builds an Editor, opens the window through it and has other X clients play the plug-in, the
 * workstation or the window manager. Tests that need events handled call run(), which keeps the
 * host's main loop on the test thread while a driver lambda acts from a second thread and reaches
 * host state through onMain(). Results are read from the server, from the instance's journal of
 * calls or from the events the clients recorded.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "plugin/window/XcbPluginWindow.h"
#include "support/TestSupport.h"
#include "support/TestXClient.h"
#include "support/XInspect.h"

// The X11 editor window on a private Xvfb, with a test plug-in editor of its own: a
// second X client (as a plug-in's toolkit is) that makes its window inside the host's
// window and records what reaches it. What the window puts on the X server is read
// back with xprop, xwininfo and xdotool.

using base::core::SmartPtr;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t KEY_A = 38; // the "us" key codes under Xvfb
constexpr uint8_t KEY_B = 56;
constexpr uint8_t KEY_C = 54;

// A host on a private X server with one finished instance of the test format.
struct Editor {
    explicit Editor(std::string const& pluginId = "test.plain")
    {
        host = PluginHost::create();
        handler = SmartPtr<RecordingHandler>(new RecordingHandler(host.get()));
        instance = TestFormat::createAndFinish(*host, *handler, 1, pluginId);
        // Set-up produces responses of its own. Sending them now and clearing the batches leaves
        // just what the test itself causes, which the close test relies on when it counts
        // notifications.
        handler->sendPendingResponses();
        handler->mBatches.clear();
    }
    // The window goes before the instance that owns it, and the handler detaches last. The members
    // are then destroyed in reverse order of declaration, so the X server is the last to go, after
    // the host's reference to it has been given up.
    ~Editor()
    {
        instance->deleteEditorWindow();
        host->destroyPluginInstance(*instance);
        handler->detachFromHost();
    }

    XcbPluginWindow& open(uint32_t parent, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        std::unique_ptr<XcbPluginWindow> made =
            XcbPluginWindow::create(*host, *instance, parent, x, y, width, height, 1.0);
        EXPECT_NE(made, nullptr);
        window = made.get();
        // Ownership moves to the instance, as in the real host. The reference returned here and
        // the window member stay usable until deleteEditorWindow() or the next open().
        instance->setEditorWindow(std::move(made));
        return *window;
    }

    // Opens the window with the plug-in's editor attached and found, and shows it.
    XcbPluginWindow& openShown(XClient& plugin, uint32_t parent, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        XcbPluginWindow& opened = open(parent, x, y, width, height);
        // The plug-in's window has to exist before findPluginWindow() looks for it, or the search
        // would wait and retry.
        plugin.attach(opened.getWindowId());
        EXPECT_TRUE(opened.findPluginWindow());
        opened.show();
        return opened;
    }

    // Runs the host's main loop on this thread while `driver` runs on another; the
    // loop ends when the driver returns.
    void run(std::function<void()> const& driver)
    {
        // host->run() blocks its caller, so the driver needs a thread of its own. An ASSERT that
        // fails inside a driver returns from that lambda alone, so the quit below is still posted
        // and the loop still ends.
        std::thread thread([&] {
            driver();
            host->postToMainThread([this] { host->setQuit(); });
        });
        host->run();
        thread.join();
    }

    // From the driver: runs `function` on the main thread and waits for it.
    void onMain(std::function<void()> const& function)
    {
        // Atomic because the driver thread polls it while the main thread writes it. It is set
        // after function() has returned, so a caller that sees it true also sees everything the
        // function wrote, such as the plain bool in mainThreadSays().
        std::atomic<bool> done{false};
        host->postToMainThread([&] {
            function();
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    }
    bool mainThreadSays(std::function<bool()> const& question)
    {
        bool answer = false;
        onMain([&] { answer = question(); });
        return answer;
    }

    // Compares the whole entry, arguments included: "editorWindowMoved 200 150" does not match a
    // move to another place. Use journalStartingWith() to count calls whatever their arguments.
    bool journalHas(std::string const& call) const
    {
        std::vector<std::string> const calls = instance->calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<std::string> journalStartingWith(std::string const& prefix) const
    {
        std::vector<std::string> found;
        for (std::string const& call : instance->calls()) {
            // With a start position of 0, rfind can match at the front only, so this is a prefix
            // test that does not search the rest of the string.
            if (call.rfind(prefix, 0) == 0) {
                found.push_back(call);
            }
        }
        return found;
    }

    XvfbServer server; // first: the host connects to it
    SmartPtr<PluginHost> host;
    SmartPtr<RecordingHandler> handler;
    SmartPtr<TestFormatInstance> instance;
    // Not owned. It points into what the instance holds and is left stale when the editor window
    // is deleted.
    XcbPluginWindow* window = nullptr;
};

// Width snaps down to a multiple of 100, as a plug-in with a fixed grid might.
bool snapWidth(int32_t& width, int32_t&)
{
    // For example 813 % 100 is 13, so 813 becomes 800. A width that is a multiple of 100 already,
    // such as 700, is unchanged, and the height is never touched.
    width -= width % 100;
    return true;
}

// Has to run before an Editor is built with "window.resizable", because the constructor creates
// the instance from that id.
void defineBehaviours()
{
    TestPluginBehaviour resizable;
    resizable.editorResizable = true;
    resizable.constrainEditorSize = snapWidth;
    TestFormat::define("window.resizable", resizable);
}

} // namespace

TEST(PluginWindowTest, sidesFrom10To16000AreValidAndResizeStoresTheSizeAtOnce)
{
    EXPECT_FALSE(PluginWindow::isValidSize(9));
    EXPECT_TRUE(PluginWindow::isValidSize(10));
    EXPECT_TRUE(PluginWindow::isValidSize(16000));
    EXPECT_FALSE(PluginWindow::isValidSize(16001));
    EXPECT_FALSE(PluginWindow::isValidSize(-20));

    Editor editor;
    EXPECT_FALSE(editor.instance->ownsWindow(0)) << "no editor window owns nothing, not even 0";
    EXPECT_FALSE(editor.instance->ownsWindow(editor.host->getScreen()->root));
    XcbPluginWindow& window = editor.open(0, 10, 10, 400, 300);
    EXPECT_TRUE(editor.instance->ownsWindow(window.getWindowId()));
    EXPECT_TRUE(editor.instance->ownsWindow(window.getFocusWindowId()));
    EXPECT_FALSE(editor.instance->ownsWindow(0));
    // No main loop runs in this test, so the stored size, the server's size and the size hints all
    // have to be in place when resize() returns. xwininfo and xprop are separate clients and see
    // only what has reached the server.
    window.resize(800, 600);
    EXPECT_EQ(window.getWidth(), 800);
    EXPECT_EQ(window.getHeight(), 600);
    EXPECT_EQ(xwininfoField(xwininfo(window.getWindowId()).out, "Width: "), 800);
    // A fixed-size editor's new size is its only size.
    std::string const properties = xprop(window.getWindowId());
    EXPECT_NE(properties.find("program specified minimum size: 800 by 600"), std::string::npos) << properties;
    EXPECT_NE(properties.find("program specified maximum size: 800 by 600"), std::string::npos);
}

TEST(XcbPluginWindowTest, titleSizeHintsAndAspectRatioReachTheWindowManager)
{
    defineBehaviours();
    Editor editor("window.resizable");
    XcbPluginWindow& window = editor.open(0, 0, 0, 400, 300);
    uint32_t const top = window.getWindowId();
    window.setTitle(base::core::String("Überdrive – 2"));
    std::string properties = xprop(top);
    EXPECT_NE(properties.find("WM_NAME(UTF8_STRING) = \"Überdrive – 2\""), std::string::npos) << properties;
    EXPECT_EQ(properties.find("minimum size"), std::string::npos);

    // Fixing the size pins both bounds to the current 400 by 300. Making the window resizable
    // again has to remove them, which the check after setAspectRatio() confirms.
    window.setResizable(false);
    properties = xprop(top);
    EXPECT_NE(properties.find("program specified minimum size: 400 by 300"), std::string::npos) << properties;
    EXPECT_NE(properties.find("program specified maximum size: 400 by 300"), std::string::npos);
    window.setResizable(true);
    window.setAspectRatio(true, 16, 9);
    properties = xprop(top);
    EXPECT_EQ(properties.find("minimum size"), std::string::npos) << properties;
    EXPECT_NE(properties.find("program specified minimum aspect ratio: 16/9"), std::string::npos) << properties;
    EXPECT_NE(properties.find("program specified maximum aspect ratio: 16/9"), std::string::npos);
    window.setAspectRatio(true, 0, 9); // no ratio at all
    EXPECT_EQ(xprop(top).find("aspect ratio"), std::string::npos);
    // Sets a valid ratio first so that the next call has something to remove. With false as its
    // first argument the 4 and 3 are ignored and the hint disappears.
    window.setAspectRatio(true, 4, 3);
    window.setAspectRatio(false, 4, 3);
    EXPECT_EQ(xprop(top).find("aspect ratio"), std::string::npos);

    // A resizable window's new size has no bounds.
    window.setSize(500, 350);
    properties = xprop(top);
    EXPECT_NE(properties.find("user specified size: 500 by 350"), std::string::npos) << properties;
    EXPECT_EQ(properties.find("minimum size"), std::string::npos);
    // This is the difference from resize(), which updates the stored size as well: the hints say
    // 500 by 350 while getWidth() still gives 400.
    EXPECT_EQ(window.getWidth(), 400) << "setSize leaves the stored size alone";
}

TEST(XcbPluginWindowTest, createWindowsSetsTheWindowManagersPropertiesAndAFocusChild)
{
    defineBehaviours();
    // The two choices are crossed because they govern different properties: a parent brings
    // WM_TRANSIENT_FOR and the window type, while a plug-in that can't be resized brings the
    // minimum and maximum size.
    struct Case {
        bool withParent;
        char const* pluginId;
    } const cases[] = {{true, "test.plain"}, {false, "test.plain"}, {true, "window.resizable"},
                       {false, "window.resizable"}};
    // The array is zeroed and gethostname() is given one byte less than its size, so the name
    // stays terminated even when it is cut off at 64 characters.
    char hostName[65] = {};
    gethostname(hostName, sizeof(hostName) - 1);
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.pluginId) + (c.withParent ? " with parent" : " without parent"));
        // A new server for each case. The Editor comes before the clients because it starts the
        // server they connect to.
        Editor editor(c.pluginId);
        XClient workstation;
        uint32_t const parent = c.withParent ? workstation.makeWindow(workstation.screen()->root, 0, 0, 50, 50) : 0;
        XcbPluginWindow& window = editor.open(parent, 100, 50, 400, 300);
        uint32_t const top = window.getWindowId();

        std::string const properties = xprop(top);
        EXPECT_NE(properties.find("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid())), std::string::npos)
            << properties;
        EXPECT_NE(properties.find("WM_CLIENT_MACHINE(UTF8_STRING) = \"" + std::string(hostName) + "\""),
                  std::string::npos);
        EXPECT_NE(properties.find("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW, _NET_WM_PING"),
                  std::string::npos);
        // Under the window manager conventions a user time of 0 asks that the new window not take
        // the focus when it is mapped.
        EXPECT_NE(properties.find("_NET_WM_USER_TIME(CARDINAL) = 0"), std::string::npos);
        EXPECT_NE(properties.find("Client accepts input or input focus: True"), std::string::npos);
        EXPECT_NE(properties.find("user specified location: 100, 50"), std::string::npos);
        EXPECT_NE(properties.find("user specified size: 400 by 300"), std::string::npos);
        EXPECT_NE(properties.find("window gravity: Static"), std::string::npos);
        // Comparing "was it found" with fixedSize checks both directions: the bounds have to be
        // there for a fixed size and have to be absent for a resizable editor.
        bool const fixedSize = !editor.instance->isEditorResizable();
        EXPECT_EQ(properties.find("program specified minimum size: 400 by 300") != std::string::npos, fixedSize);
        EXPECT_EQ(properties.find("program specified maximum size: 400 by 300") != std::string::npos, fixedSize);
        EXPECT_EQ(properties.find("WM_TRANSIENT_FOR(WINDOW): window id # " + hex(parent)) != std::string::npos,
                  c.withParent);
        // A window manager takes a transient window without a type for a dialog, so a window with
        // a parent has to state that it is a normal one.
        EXPECT_EQ(properties.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos,
                  c.withParent);

        std::string const topInfo = xwininfo(top).out;
        EXPECT_NE(topInfo.find("Map State: IsUnMapped"), std::string::npos) << "unmapped until shown";
        EXPECT_EQ(xwininfoField(topInfo, "Absolute upper-left X: "), 100);
        EXPECT_EQ(xwininfoField(topInfo, "Absolute upper-left Y: "), 50);
        // The plug-in has not attached yet, so the one child can only be the host's focus window.
        std::string const children = xwininfo(top, "-children").out;
        EXPECT_NE(children.find("1 child:"), std::string::npos) << children;
        // One pixel wide at x = -1, the focus window lies outside the visible area of its parent.
        // IsUnviewable means that it is mapped itself but has an unmapped ancestor; the same state
        // is expected of the plug-in's window until show().
        std::string const focusInfo = xwininfo(window.getFocusWindowId()).out;
        EXPECT_NE(focusInfo.find("Class: InputOnly"), std::string::npos) << focusInfo;
        EXPECT_EQ(xwininfoField(focusInfo, "Width: "), 1);
        EXPECT_EQ(xwininfoField(focusInfo, "Height: "), 1);
        EXPECT_EQ(xwininfoField(focusInfo, "Relative upper-left X: "), -1);
        EXPECT_NE(focusInfo.find("Map State: IsUnviewable"), std::string::npos) << "mapped inside the top level";

        XClient plugin;
        uint32_t const pluginWindow = plugin.attach(top);
        ASSERT_TRUE(window.findPluginWindow());
        EXPECT_EQ(window.getPluginWindowId(), pluginWindow);
        std::string const pluginInfo = xwininfo(pluginWindow).out;
        EXPECT_EQ(xwininfoField(pluginInfo, "Relative upper-left X: "), 0);
        EXPECT_EQ(xwininfoField(pluginInfo, "Relative upper-left Y: "), 0);
        EXPECT_NE(pluginInfo.find("Map State: IsUnviewable"), std::string::npos) << "mapped by the host";
        window.show();
        EXPECT_NE(xwininfo(top).out.find("Map State: IsViewable"), std::string::npos);
    }
}

TEST(XcbPluginWindowTest, aPluginWindowIsFoundWhenItAppearsAndAMissingOneLeavesNoWindow)
{
    Editor editor;
    XcbPluginWindow& window = editor.open(0, 0, 0, 400, 300);
    XClient late;
    // Made between the second and the third query.
    late.attachLater(window.getWindowId(), milliseconds(75));
    auto const start = Clock::now();
    EXPECT_TRUE(window.findPluginWindow());
    auto const took = Clock::now() - start;
    // The window id is written by the client's thread, so the thread is joined before mWindow is
    // read.
    late.mThread.join();
    EXPECT_EQ(window.getPluginWindowId(), late.mWindow);
    // The queries run at about 0, 50 and 100 ms and the window appears at about 75 ms, so a search
    // that succeeds sooner than 100 ms did not keep to that interval.
    EXPECT_GE(took, milliseconds(100)) << "the third query is the first to see it";
    // A full search takes 20 x 50 = 1000 ms, so staying below that shows that a hit ends the
    // search early.
    EXPECT_LT(took, milliseconds(1000));
    EXPECT_EQ(xwininfoField(xwininfo(late.mWindow).out, "Relative upper-left X: "), 0);
    EXPECT_FALSE(window.usesXEmbed());

    // Destroys the first window, so the window reference above must not be used from here on.
    editor.instance->deleteEditorWindow();
    XcbPluginWindow& lonely = editor.open(0, 0, 0, 400, 300);
    uint32_t const top = lonely.getWindowId();
    uint32_t const focus = lonely.getFocusWindowId();
    bool found = true;
    // Captures file descriptor 1, standard output, where the host's log message is expected.
    std::string const log = captureFd(1, [&] {
        auto const begin = Clock::now();
        found = lonely.findPluginWindow();
        EXPECT_GE(Clock::now() - begin, milliseconds(1000)) << "twenty queries 50 ms apart and a last wait";
    });
    EXPECT_FALSE(found);
    EXPECT_NE(log.find("Plugin did not create it's window inside the plugin window"), std::string::npos) << log;
    editor.instance->deleteEditorWindow(); // as the instance does with a window that failed
    xcb_connection_t* connection = editor.host->getConnection();
    // A round trip on the host's own connection. The server handles one connection's requests in
    // order, so once this reply is here the window destruction sent before it is done, and
    // xwininfo, on another connection, can't look too early. The reply is allocated by xcb and has
    // to be freed.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    EXPECT_NE(xwininfo(top).status, 0) << "no window left";
    EXPECT_NE(xwininfo(focus).status, 0);
}

TEST(XcbPluginWindowTest, xembedMessagesGoOnlyToPluginsThatAnnounceTheProtocol)
{
    // The plug-in counts as an XEmbed client only if the property holds two values of 32 bits.
    // Each of the last three cases breaks that in one way: no property, too few values, the wrong
    // format.
    struct Case {
        char const* name;
        std::vector<uint32_t> info;
        uint8_t format;
        bool usesXEmbed;
    } const cases[] = {
        {"version 0, mapped", {0, 1}, 32, true},
        {"no _XEMBED_INFO", {}, 32, false},
        {"one value only", {0}, 32, false},
        {"two values of format 8", {0, 1}, 8, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor;
        XcbPluginWindow& window = editor.open(0, 0, 0, 400, 300);
        uint32_t const top = window.getWindowId();
        XClient plugin;
        XClient workstation;
        // The property goes in together with the window, since findPluginWindow() is the step
        // after which usesXEmbed() has to be right.
        uint32_t const pluginWindow = plugin.attach(top, c.info, c.format);
        ASSERT_TRUE(window.findPluginWindow());
        EXPECT_EQ(window.usesXEmbed(), c.usesXEmbed);
        window.show();
        uint32_t const xembed = editor.host->getWindowAtoms().xEmbed;
        // A predefined atom needs no request to the server, and it can't be confused with the
        // XEmbed message type.
        uint32_t const marker = XCB_ATOM_STRING;

        editor.run([&] {
            // A request for the focus the host has given already: no answer.
            plugin.sendClientMessage(top, xembed, {1234, XcbPluginWindow::XEMBED_REQUEST_FOCUS, 0, 0, 0});
            workstation.focus(top);
            ASSERT_TRUE(waitUntil([&] { return editor.journalHas("editorWindowRaisedByUser"); }));
            // The host answers the focus by moving it on to its focus window, a request
            // that could still overtake the one below.
            ASSERT_TRUE(workstation.waitForFocusOn(window.getFocusWindowId()));
            workstation.focus(XCB_INPUT_FOCUS_POINTER_ROOT);
            // Without this wait the marker could be sent before the host had handled the loss of
            // focus, and the deactivate message would arrive behind it and go uncounted.
            ASSERT_TRUE(waitUntil([&] { return !editor.mainThreadSays([&] { return window.isFocused(); }); }));
            // Sent after everything above on the host's own connection: whatever the
            // plug-in receives before it, the host sent for the steps above.
            editor.onMain([&] {
                xcb_client_message_event_t event{};
                event.response_type = XCB_CLIENT_MESSAGE;
                event.format = 32;
                event.window = pluginWindow;
                event.type = marker;
                // With an empty event mask the server delivers the event to the client that
                // created the window, here the plug-in, whatever events that client has selected.
                xcb_send_event(editor.host->getConnection(), 0, pluginWindow, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<char const*>(&event));
                xcb_flush(editor.host->getConnection());
            });
            plugin.waitForMessage(marker);
        });

        std::vector<std::vector<uint32_t>> received;
        for (xcb_client_message_event_t const& message : plugin.mMessages) {
            if (message.type == marker) {
                break;
            }
            EXPECT_EQ(message.type, xembed);
            EXPECT_EQ(message.window, pluginWindow);
            EXPECT_EQ(message.format, 32);
            received.push_back(std::vector<uint32_t>(message.data.data32, message.data.data32 + 5));
        }
        // The five values are time, message, detail and two data words. Time 0 stands for the
        // current time, and the embedded notification carries the host's top-level window as its
        // first data word. A plug-in without XEmbed has to receive nothing at all before the
        // marker.
        std::vector<std::vector<uint32_t>> expected;
        if (c.usesXEmbed) {
            expected = {{0, XcbPluginWindow::XEMBED_EMBEDDED_NOTIFY, 0, top, 0},
                        {0, XcbPluginWindow::XEMBED_FOCUS_IN, XcbPluginWindow::XEMBED_FOCUS_CURRENT, 0, 0},
                        {0, XcbPluginWindow::XEMBED_WINDOW_ACTIVATE, 0, 0, 0},
                        {0, XcbPluginWindow::XEMBED_WINDOW_DEACTIVATE, 0, 0, 0}};
        }
        EXPECT_EQ(received, expected);
        // One report for one focus change: neither the host's moving the focus on to its own child
        // window nor the plug-in's focus request may count as another.
        EXPECT_EQ(editor.journalStartingWith("editorWindowRaisedByUser").size(), 1u);
    }
}

TEST(XcbPluginWindowTest, positionsAreKeptOnTheScreenTheWindowOverlaps)
{
    using Rect = XcbPluginWindow::ScreenRect;
    std::vector<Rect> const single = {{0, 0, 1920, 1080}};
    std::vector<Rect> const sideBySide = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    std::vector<Rect> const stacked = {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}};
    // The window is 400 x 300 throughout. On a 1920 x 1080 screen the largest x is 1920 - 400 =
    // 1520 and the largest y is 1080 - 300 = 780; on the second screen beside it the largest x is
    // 1920 + 1520 = 3440. At x = 1800 the window reaches 2200 and overlaps both screens, so the
    // last one wins and x rises to its left edge, 1920.
    struct Case {
        char const* name;
        std::vector<Rect> screens;
        int32_t x, y;
        int32_t expectedX, expectedY;
    } const cases[] = {
        {"off the left edge", single, -50, 10, 0, 10},
        {"off the bottom right corner", single, 1700, 900, 1520, 780},
        {"on the second screen, off its right edge", sideBySide, 3700, 100, 3440, 100},
        {"inside the first of two stacked screens", stacked, 100, 200, 100, 200},
        {"across both screens: the last one it overlaps", sideBySide, 1800, 100, 1920, 100},
        {"on no screen of two: screen 0", sideBySide, 5000, -900, 1520, 0},
        {"one screen, far away: still screen 0", single, 5000, 5000, 1520, 780},
        {"no screens known: unchanged", {}, -50, 10, -50, 10},
    };
    for (Case const& c : cases) {
        // keepOnScreen() changes its arguments in place, and the cases are const, so it works on
        // copies.
        int32_t x = c.x;
        int32_t y = c.y;
        XcbPluginWindow::keepOnScreen(x, y, 400, 300, c.screens);
        EXPECT_EQ(x, c.expectedX) << c.name;
        EXPECT_EQ(y, c.expectedY) << c.name;
    }
}

TEST(XcbPluginWindowTest, aFixedSizeWindowIsPlacedReportsMovesByOthersAndIgnoresConfiguredSizes)
{
    Editor editor;
    XClient plugin;
    XcbPluginWindow& window = editor.openShown(plugin, 0, 0, 0, 400, 300);
    // The private server's one screen is 1280 x 800.
    window.setPosition(1100, 700);
    uint32_t const top = window.getWindowId();
    std::string const placed = xwininfo(top).out;
    // 1280 - 400 = 880 and 800 - 300 = 500: the requested 1100, 700 is pulled back until the whole
    // window fits.
    EXPECT_EQ(xwininfoField(placed, "Absolute upper-left X: "), 880);
    EXPECT_EQ(xwininfoField(placed, "Absolute upper-left Y: "), 500);

    std::vector<std::string> movesFirst;
    editor.run([&] {
        ASSERT_TRUE(waitUntil([&] { return editor.mainThreadSays([&] { return window.isMapped(); }); }));
        xdotool({"windowmove", std::to_string(top), "200", "150"});
        ASSERT_TRUE(waitUntil([&] { return editor.journalHas("editorWindowMoved 200 150"); }));
        // Taken before the size change below, which adds a second entry with the same position.
        // For that reason the next wait counts entries and does not look for one by its text.
        movesFirst = editor.journalStartingWith("editorWindowMoved");
        // A configure event of another size reports its position again, and no size.
        xdotool({"windowsize", std::to_string(top), "813", "600"});
        ASSERT_TRUE(waitUntil([&] { return editor.journalStartingWith("editorWindowMoved").size() == 2; }));
    });
    EXPECT_EQ(movesFirst, std::vector<std::string>{"editorWindowMoved 200 150"})
        << "the host's own placement is not a move";
    // The server did apply 813 by 600, but a fixed-size editor is not told of it and no snap back
    // is scheduled.
    EXPECT_TRUE(editor.journalStartingWith("editorWindowResized").empty());
    EXPECT_FALSE(window.isResizePending());
    int32_t x = 0;
    int32_t y = 0;
    // A move by another client also replaces the stored position, which was 880, 500 after the
    // host's own placement.
    window.getPosition(x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
}

TEST(XcbPluginWindowTest, aUserResizeIsConstrainedAndTheWindowSnapsToItAfterTheUserStops)
{
    defineBehaviours();
    Editor editor("window.resizable");
    XClient plugin;
    XcbPluginWindow& window = editor.openShown(plugin, 0, 0, 0, 600, 400);
    uint32_t const top = window.getWindowId();

    Clock::duration untilSnapped{};
    editor.run([&] {
        ASSERT_TRUE(waitUntil([&] { return editor.mainThreadSays([&] { return window.isMapped(); }); }));
        // The host's own resize is reported as the host's.
        editor.onMain([&] { window.resize(700, 500); });
        ASSERT_TRUE(waitUntil([&] { return editor.journalHas("editorWindowResized 700 500 by host"); }));

        // Taken before the resize is requested, so the measured time can't come out shorter than
        // the real delay and the lower bound of 200 ms below holds on a slow machine too.
        auto const dragged = Clock::now();
        xdotool({"windowsize", std::to_string(top), "813", "600"});
        // The plug-in is told the constrained size and not the one the user dragged to: snapWidth
        // makes 800 of 813 and leaves 600 alone.
        ASSERT_TRUE(waitUntil([&] { return editor.journalHas("editorWindowResized 800 600 by user"); }));
        // Asks the server and not the host, as the real window keeps its width of 813 until the
        // host resizes it.
        ASSERT_TRUE(waitUntil([&] { return xwininfoField(xwininfo(top).out, "Width: ") == 800; }));
        untilSnapped = Clock::now() - dragged;
        // Polled because the server can show the new size before the host has cleared its own
        // pending state.
        ASSERT_TRUE(waitUntil([&] { return !editor.mainThreadSays([&] { return window.isResizePending(); }); }));
        EXPECT_EQ(xwininfoField(xwininfo(top).out, "Height: "), 600);
        EXPECT_NE(xprop(top).find("user specified size: 800 by 600"), std::string::npos);
    });
    EXPECT_GE(untilSnapped, milliseconds(200)) << "the snap waits 200 ms after the last configure event";
    EXPECT_EQ(window.getWidth(), 800);
    EXPECT_EQ(window.getHeight(), 600);
    EXPECT_EQ(editor.journalStartingWith("editorWindowResized"),
              (std::vector<std::string>{"editorWindowResized 700 500 by host", "editorWindowResized 800 600 by user"}))
        << "the snap itself reports nothing";
}

TEST(XcbPluginWindowTest, aWindowMappedWhileHiddenIsUnmappedAgainAtItsLastPosition)
{
    Editor editor;
    XClient plugin;
    XcbPluginWindow& window = editor.openShown(plugin, 0, 0, 0, 400, 300);
    window.setPosition(120, 80);
    uint32_t const top = window.getWindowId();
    XClient windowManager;
    uint32_t const structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Each client has its own event mask on a window, so this selection doesn't replace the
    // host's. The sync that follows makes sure that it is in force before the window is hidden.
    xcb_change_window_attributes(windowManager.mConnection, top, XCB_CW_EVENT_MASK, &structure);
    windowManager.sync();

    std::string info;
    editor.run([&] {
        ASSERT_TRUE(waitUntil([&] { return editor.mainThreadSays([&] { return window.isMapped(); }); }));
        editor.onMain([&] { window.hide(); });
        ASSERT_TRUE(waitUntil([&] { return !editor.mainThreadSays([&] { return window.isMapped(); }); }));
        windowManager.mMapEvents.clear();
        // Waits for the unmap that hide() causes and then drops it, so that the list compared at
        // the end holds nothing but the outcome of the foreign map request.
        windowManager.collect([&] { return !windowManager.mMapEvents.empty(); }); // the hide's unmap
        windowManager.mMapEvents.clear();
        xcb_map_window(windowManager.mConnection, top);
        windowManager.sync();
        // Two events are due: the map just requested, then the unmap with which the host answers
        // it.
        windowManager.collect([&] { return windowManager.mMapEvents.size() >= 2; });
        info = xwininfo(top).out;
    });
    EXPECT_EQ(windowManager.mMapEvents, (std::vector<uint8_t>{XCB_MAP_NOTIFY, XCB_UNMAP_NOTIFY}));
    EXPECT_NE(info.find("Map State: IsUnMapped"), std::string::npos);
    EXPECT_EQ(xwininfoField(info, "Absolute upper-left X: "), 120);
    EXPECT_EQ(xwininfoField(info, "Absolute upper-left Y: "), 80);
    // isShown() follows the host's own show() and hide(), so a map request from another client
    // doesn't change it.
    EXPECT_FALSE(window.isShown());
}

TEST(XcbPluginWindowTest, realKeysReachThePluginAndSyntheticOnesNever)
{
    Editor editor;
    XClient workstation;
    uint32_t const parent = workstation.makeWindow(workstation.screen()->root, 500, 500, 50, 50);
    XClient plugin;
    XcbPluginWindow& editorWindow = editor.openShown(plugin, parent, 0, 0, 400, 300);
    uint32_t const top = editorWindow.getWindowId();
    uint32_t const pluginWindow = plugin.mWindow;

    std::vector<SeenKey> pluginKeys, workstationKeys;
    editor.run([&] {
        workstation.focus(top);
        ASSERT_TRUE(waitUntil([&] { return editor.mainThreadSays([&] { return editorWindow.isFocused(); }); }));
        // The host moves the focus from the top level to its focus window with a request of its
        // own. If that were still on its way, it could arrive after the pointer-root request below
        // and take the focus back.
        ASSERT_TRUE(workstation.waitForFocusOn(editorWindow.getFocusWindowId()));
        xdotool({"key", "a"}); // XTEST: real key events to the focused window
        plugin.waitForKeys(2);
        // xdotool sends to a window without the focus with XSendEvent, which marks
        // the event as sent by a client.
        workstation.focus(XCB_INPUT_FOCUS_POINTER_ROOT);
        xdotool({"key", "--window", std::to_string(top), "b"});
        // The host passes synthetic keys on to the parent window, which belongs to this client, so
        // both halves of "b" are expected here.
        workstationKeys = workstation.waitForKeys(2);
        workstation.focus(top);
        ASSERT_TRUE(workstation.waitForFocusOn(editorWindow.getFocusWindowId()));
        xdotool({"key", "c"});
        // The count covers the whole test: press and release of "a", then of "c". Had "b" reached
        // the plug-in as well, it would show up between them in the comparison below.
        pluginKeys = plugin.waitForKeys(4);
    });
    EXPECT_EQ(pluginKeys, (std::vector<SeenKey>{{XCB_KEY_PRESS, pluginWindow, KEY_A},
                                                {XCB_KEY_RELEASE, pluginWindow, KEY_A},
                                                {XCB_KEY_PRESS, pluginWindow, KEY_C},
                                                {XCB_KEY_RELEASE, pluginWindow, KEY_C}}));
    EXPECT_EQ(workstationKeys,
              (std::vector<SeenKey>{{XCB_KEY_PRESS, parent, KEY_B}, {XCB_KEY_RELEASE, parent, KEY_B}}));
}

TEST(XcbPluginWindowTest, withoutAParentSyntheticKeysAreDroppedAndNotWaitedFor)
{
    Editor editor;
    XClient workstation;
    XClient plugin;
    // A parent of 0 leaves the host no window to forward synthetic keys to.
    XcbPluginWindow& window = editor.openShown(plugin, 0, 0, 0, 400, 300);
    uint32_t const top = window.getWindowId();
    uint32_t const pluginWindow = plugin.mWindow;

    std::vector<SeenKey> pluginKeys;
    editor.run([&] {
        // A synthetic press with nowhere to go: were it remembered as forwarded, the
        // release of the real key below would follow it into nowhere.
        xdotool({"keydown", "--window", std::to_string(top), "b"});
        workstation.focus(top);
        ASSERT_TRUE(waitUntil([&] { return editor.mainThreadSays([&] { return window.isFocused(); }); }));
        xdotool({"key", "b"});
        pluginKeys = plugin.waitForKeys(2);
    });
    // Exactly one press and one release, both from the real key. The synthetic press would add an
    // extra press if it got through, and would cost the real key its release if the host
    // remembered it.
    EXPECT_EQ(pluginKeys, (std::vector<SeenKey>{{XCB_KEY_PRESS, pluginWindow, KEY_B},
                                                {XCB_KEY_RELEASE, pluginWindow, KEY_B}}));
}

TEST(XcbPluginWindowTest, theWindowManagersCloseRequestClosesTheEditor)
{
    Editor editor;
    XClient plugin;
    XcbPluginWindow& window = editor.openShown(plugin, 0, 0, 0, 400, 300);
    XClient windowManager;
    uint32_t const top = window.getWindowId();
    editor.run([&] {
        // The standard close request is a WM_PROTOCOLS message with the WM_DELETE_WINDOW atom as
        // its first value and a time as its second. An ordinary client sends it here in the window
        // manager's place.
        windowManager.sendClientMessage(top, editor.host->getWindowAtoms().wmProtocols, {editor.host->getWindowAtoms().wmDeleteWindow, 0});
        ASSERT_TRUE(waitUntil([&] { return editor.journalHas("closeEditor"); }));
    });
    // Read after run() has returned, when the driver thread is joined and the loop has ended.
    // Counting over all batches also catches a second notification sent in a later batch.
    int closed = 0;
    for (std::vector<std::string> const& batch : editor.handler->mBatches) {
        for (std::string const& response : batch) {
            closed += response.rfind("PluginWindowClosedNotification", 0) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(closed, 1);
}
