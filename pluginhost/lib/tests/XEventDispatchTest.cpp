/*
 * Tests what a running PluginHost does with X key events, client messages and focus changes, and
 * with the loss of the X server. In each test host->run() occupies the test's own thread, so a
 * second "driver" thread provokes the events, waits for their effect and finally posts setQuit()
 * to end the loop. Observer holds an X connection of its own and makes the parent and plug-in
 * windows on it, so whatever the host forwards to either one comes out of its event queue. What
 * the driver collects is compared only after it has been joined.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

struct SeenKey {
    uint8_t type; // with the send-event bit cleared
    uint32_t window;
    uint8_t keyCode;
};

// The workstation's side: owns the editor's parent window and the plug-in's window,
// and sees every key event the host sends to them (an event sent with an empty mask
// goes to the client that made the window).
class Observer {
public:
    Observer()
    {
        // A null display name makes xcb read DISPLAY, so the test's X server must be running
        // before an Observer is made.
        mConnection = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
        mParent = makeWindow(screen);
        mPlugin = makeWindow(screen);
        // xcb only queues requests. Without the flush the two windows could stay in this client's
        // buffer while the host already sends to their ids.
        xcb_flush(mConnection);
    }
    ~Observer() { xcb_disconnect(mConnection); }

    uint32_t makeWindow(xcb_screen_t* screen)
    {
        uint32_t window = xcb_generate_id(mConnection);
        // The value mask is 0, so no events are selected, and the window is never mapped. The X
        // server therefore reports no typing here by itself: a key seen for this window was sent
        // to it.
        xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        return window;
    }

    // Waits up to 10 s for `count` key events and returns what came.
    std::vector<SeenKey> waitFor(size_t count)
    {
        std::vector<SeenKey> keys;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops at `count` and leaves later events queued for the next call. On a timeout the
        // result is shorter, which callers detect by its size. Events of other kinds met on the
        // way are dropped.
        while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(mConnection);
            if (event == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // The top bit marks an event made by a SendEvent request, as forwarded ones are. For
            // example, 0x82 & 0x7F gives 2, which is XCB_KEY_PRESS.
            uint8_t const type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                // Press and release events share one layout, so the press type reads both.
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                keys.push_back({type, key->event, key->detail});
            }
            // xcb allocates each event with malloc and leaves freeing to the caller; the fields
            // needed were copied above.
            free(event);
        }
        return keys;
    }

    // Waits up to `seconds` for client messages; returns those that came.
    std::vector<xcb_client_message_event_t> waitForClientMessages(size_t count, int seconds = 10)
    {
        std::vector<xcb_client_message_event_t> messages;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(mConnection);
            if (event == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                // Copies the whole message, so the result stays valid after the free below.
                messages.push_back(*reinterpret_cast<xcb_client_message_event_t*>(event));
            }
            free(event);
        }
        return messages;
    }

    void sendClientMessage(uint32_t window, uint32_t type, std::vector<uint32_t> data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        // A client message of format 32 has room for five words. Further words are ignored, and
        // missing ones stay zero from the initialisation above.
        for (size_t i = 0; i < data.size() && i < 5; ++i) {
            event.data.data32[i] = data[i];
        }
        // An empty mask delivers the event to the client that made the window.
        xcb_send_event(mConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&event));
        xcb_flush(mConnection);
    }

    xcb_connection_t* mConnection;
    uint32_t mParent;
    uint32_t mPlugin;
};

// The editor's top-level window, made on the host's connection as the real editor
// window is, so that the host receives its events.
uint32_t makeEditorWindow(PluginHost& host, bool focus)
{
    xcb_connection_t* connection = host.getConnection();
    uint32_t const window = xcb_generate_id(connection);
    // The host's connection gets key and focus events for this window only because they are
    // selected here.
    uint32_t const mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, host.getScreen()->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, host.getScreen()->root_visual, XCB_CW_EVENT_MASK, &mask);
    // X refuses the input focus to a window that is not viewable, so mapping must come before the
    // focus request.
    xcb_map_window(connection, window);
    if (focus) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    // The server handles one connection's requests in order, so this reply proves that the window
    // exists and, if asked for, has the focus. Other clients may use its id from here on.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // round trip
    return window;
}

// An instance whose creation has finished, on a handler that keeps what it sends,
// with an editor window on the given top-level window.
TestFormatInstance& makeEditor(PluginHost& host, SmartPtr<RecordingHandler>& handler, SmartPtr<PluginInstance>& holder,
                               uint32_t topLevel, Observer& observer)
{
    handler = SmartPtr<RecordingHandler>(new RecordingHandler(&host));
    holder = TestFormat::createAndFinish(host, *handler, 1, "test.plain");
    // Sends what the creation left pending, so that the clear below removes it and later checks
    // see only what the test itself caused.
    handler->sendPendingResponses();
    handler->mBatches.clear();
    auto& editor = static_cast<TestFormatInstance&>(*holder);
    editor.setEditorWindow(std::make_unique<XcbPluginWindow>(holder.get()));
    // Only the top-level window belongs to the host's connection. The other two are the
    // observer's, which is how it learns where the host sends a key. The returned reference is
    // valid only while `holder` keeps the instance alive.
    editor.getWindow()->mTopLevelWindow = topLevel;
    editor.getWindow()->mPluginWindow = observer.mPlugin;
    editor.getWindow()->mParentWindow = observer.mParent;
    return editor;
}

// The notifications the handler sent, one name per line, of the given type.
std::vector<std::string> sentOfType(RecordingHandler const& handler, std::string const& type)
{
    std::vector<std::string> found;
    for (std::vector<std::string> const& batch : handler.mBatches) {
        for (std::string const& response : batch) {
            // A match at position 0 is a prefix test, so a bare name also finds
            // "CapsLockStateChangedNotification(isOn: true)" with its arguments.
            if (response.rfind(type, 0) == 0) {
                found.push_back(response);
            }
        }
    }
    return found;
}

int xdotool(std::vector<std::string> arguments)
{
    // The callers ignore the returned status: if xdotool fails, the expected keys are missing and
    // the wait for them times out.
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    return runProcess(arguments).status;
}

} // namespace

TEST(XEventDispatchTest, keysReachThePluginOrTheWorkstationAndForgedKeysNeverReachThePlugin)
{
    if (access("/usr/bin/xdotool", X_OK) != 0) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    XvfbServer server; // keyboard focus is per display: keep it private
    ASSERT_FALSE(server.getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    Observer observer;

    // XTEST keys go to whichever window has the focus, so this editor window must take it.
    uint32_t const topLevel = makeEditorWindow(*host, true);
    SmartPtr<RecordingHandler> handler;
    SmartPtr<PluginInstance> instance;
    makeEditor(*host, handler, instance, topLevel, observer);

    // Written by the driver and read after join(), so they need no lock.
    std::vector<SeenKey> plain, notes, forged, capsLock;
    std::thread driver([&] {
        std::string const window = std::to_string(topLevel);
        xdotool({"key", "a"}); // XTEST: a real key event to the focused window
        // One tap makes a press and a release. Waiting for both before the setting changes keeps
        // these keys from being handled under the new setting.
        plain = observer.waitFor(2);
        host->postToMainThread([&] { host->setComputerKeyboardNoteInputEnabled(true); });
        xdotool({"key", "a"});
        notes = observer.waitFor(2);
        host->postToMainThread([&] { host->setComputerKeyboardNoteInputEnabled(false); });
        // xdotool sends to a window that does not have the focus with XSendEvent,
        // which marks the event as sent by a client.
        xcb_set_input_focus(observer.mConnection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                            XCB_CURRENT_TIME);
        // The round trip makes sure the focus has left the editor before xdotool, a separate
        // client, starts.
        free(xcb_get_input_focus_reply(observer.mConnection, xcb_get_input_focus(observer.mConnection), nullptr));
        xdotool({"key", "--window", window, "b"});
        forged = observer.waitFor(2);
        // Caps Lock, on and off again, through the focused editor.
        xcb_set_input_focus(observer.mConnection, XCB_INPUT_FOCUS_POINTER_ROOT, topLevel, XCB_CURRENT_TIME);
        // The focus must be back on the editor before the next XTEST keys, which would otherwise
        // miss it.
        free(xcb_get_input_focus_reply(observer.mConnection, xcb_get_input_focus(observer.mConnection), nullptr));
        std::atomic<bool> cleared{false};
        host->postToMainThread([&] {
            handler->mBatches.clear();
            cleared = true;
        });
        // Without this wait the clear could run after the Caps Lock keys and erase the very
        // notifications checked below. It also keeps `cleared`, a local captured by reference,
        // alive until the task has used it.
        while (!cleared) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        xdotool({"key", "Caps_Lock"});
        xdotool({"key", "Caps_Lock"});
        // Two taps give two presses and two releases.
        capsLock = observer.waitFor(4);
        host->postToMainThread([&] { host->setQuit(); });
    });
    host->run();
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the program.
    driver.join();

    uint8_t const a = 38; // the "us" key code of A under Xvfb
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].type, XCB_KEY_PRESS);
    EXPECT_EQ(plain[0].window, observer.mPlugin);
    EXPECT_EQ(plain[0].keyCode, a);
    EXPECT_EQ(plain[1].type, XCB_KEY_RELEASE);
    EXPECT_EQ(plain[1].window, observer.mPlugin);

    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].window, observer.mParent) << "note input takes letters to the workstation";
    EXPECT_EQ(notes[1].type, XCB_KEY_RELEASE);
    EXPECT_EQ(notes[1].window, observer.mParent);

    ASSERT_EQ(forged.size(), 2u);
    // Note input is off again here, the setting under which the first "a" went to the plug-in, so
    // the different target comes from how the key was sent.
    for (SeenKey const& key : forged) {
        EXPECT_EQ(key.window, observer.mParent) << "a client-sent key never reaches the plug-in";
    }
    EXPECT_EQ(capsLock.size(), 4u) << "Caps Lock is the plug-in's key";
    // Each press reports the state it makes; the releases of Caps Lock report nothing.
    EXPECT_EQ(sentOfType(*handler, "CapsLockStateChangedNotification"),
              (std::vector<std::string>{"CapsLockStateChangedNotification(isOn: true)",
                                        "CapsLockStateChangedNotification(isOn: false)"}));
    host->destroyPluginInstance(*instance);
    handler->detachFromHost();
}

TEST(XEventDispatchTest, windowManagerAndXEmbedMessagesAreAnswered)
{
    XvfbServer server;
    ASSERT_FALSE(server.getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    Observer observer;
    // The pong goes to the root window with the substructure masks: watch for it there.
    uint32_t const rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // This selection also brings notices of windows created and mapped under the root, which
    // waitForClientMessages discards.
    xcb_change_window_attributes(observer.mConnection, host->getScreen()->root, XCB_CW_EVENT_MASK, &rootMask);
    uint32_t const topLevel = makeEditorWindow(*host, false);
    // Made on the host's connection but given to no editor.
    uint32_t const unowned = makeEditorWindow(*host, false);
    SmartPtr<RecordingHandler> handler;
    SmartPtr<PluginInstance> instance;
    TestFormatInstance& editor = makeEditor(*host, handler, instance, topLevel, observer);
    editor.getWindow()->mUsesXEmbed = true;
    // With XEmbed the plug-in gets no keys until it has asked for the focus; the same check is
    // true at the end.
    EXPECT_FALSE(editor.getWindow()->mayPluginReceiveKeys());

    std::vector<xcb_client_message_event_t> pongs, focusMessages, lateMessages;
    std::thread driver([&] {
        // The words are the protocol, a timestamp and the window. The number 777 is arbitrary and
        // must come back in word 1 of the pong.
        observer.sendClientMessage(unowned, host->mWmProtocolsAtom, {host->mNetWmPingAtom, 777, unowned});
        pongs = observer.waitForClientMessages(1);
        // The words are a time, the message code, a detail and two data words. The time 1234 is
        // expected back in word 0 of the answer, which tells it from one to the second request,
        // sent with 1235.
        observer.sendClientMessage(topLevel, host->mXEmbedAtom, {1234, 3, 0, 0, 0}); // REQUEST_FOCUS
        focusMessages = observer.waitForClientMessages(1);
        observer.sendClientMessage(topLevel, host->mXEmbedAtom, {1235, 3, 0, 0, 0}); // answered once only
        observer.sendClientMessage(topLevel, host->mWmProtocolsAtom, {host->mWmDeleteWindowAtom, 0});
        // No message is expected, so this normally lasts the full second, which also gives the
        // host time to handle the close request before it is told to quit.
        lateMessages = observer.waitForClientMessages(1, 1);
        host->postToMainThread([&] { host->setQuit(); });
    });
    uint32_t const root = host->getScreen()->root;
    host->run();
    driver.join();

    ASSERT_EQ(pongs.size(), 1u) << "a ping is answered even when no editor owns the window";
    EXPECT_EQ(pongs[0].window, root);
    EXPECT_EQ(pongs[0].data.data32[1], 777u);

    ASSERT_EQ(focusMessages.size(), 1u);
    EXPECT_EQ(focusMessages[0].window, observer.mPlugin);
    EXPECT_EQ(focusMessages[0].type, host->mXEmbedAtom);
    EXPECT_EQ(focusMessages[0].data.data32[0], 1234u);
    EXPECT_EQ(focusMessages[0].data.data32[1], 4u); // FOCUS_IN
    EXPECT_EQ(focusMessages[0].data.data32[2], 0u); // FOCUS_CURRENT
    EXPECT_TRUE(lateMessages.empty());
    EXPECT_TRUE(editor.getWindow()->mayPluginReceiveKeys());
    // The instance and its window object are still there after the close request; one request
    // makes one closeEditor call and one notification.
    EXPECT_EQ(editor.callsNamed("closeEditor").size(), 1u);
    EXPECT_EQ(sentOfType(*handler, "PluginWindowClosedNotification").size(), 1u);
    host->destroyPluginInstance(*instance);
    handler->detachFromHost();
}

TEST(XEventDispatchTest, aLostXServerIsLoggedAndTheLoopGoesOn)
{
    // Held by pointer so that the driver can end the server while the host is still running.
    auto server = std::make_unique<XvfbServer>();
    ASSERT_FALSE(server->getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    std::atomic<int> ranAfterLoss{0};
    // Descriptor 1 is standard output. The driver starts and ends inside the captured call, so
    // everything the loop prints meanwhile is in the log.
    std::string const log = captureFd(1, [&] {
        std::thread driver([&] {
            server.reset(); // the X server goes away under the running host
            // Gives the loop time to notice the loss, so that the tasks below are posted to a host
            // already without its server.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Posted ahead of the quit: the counter reaches 1 only if the loop still runs posted
            // tasks.
            host->postToMainThread([&] { ++ranAfterLoss; });
            host->postToMainThread([&] { host->setQuit(); });
        });
        host->run();
        driver.join();
    });
    EXPECT_EQ(ranAfterLoss.load(), 1);
    EXPECT_NE(log.find("PluginHost: Lost the connection to the X server: "), std::string::npos) << log;
}

namespace {

// Takes the focus as the real editor window does on focus-in.
class FocusTakingWindow : public XcbPluginWindow {
public:
    using XcbPluginWindow::XcbPluginWindow;
    void onFocusIn(xcb_focus_in_event_t const&) override
    {
        // This class never clears the flag, so finding it false at the end shows that handling the
        // focus loss did so. It is set before the counter rises, so a driver that sees the count
        // also knows the flag was set.
        mHasFocus = true;
        ++mFocusInCount;
    }
    // Atomic because the driver polls it while the host's thread raises it.
    std::atomic<int> mFocusInCount{0};
};

} // namespace

TEST(XEventDispatchTest, losingTheFocusDeactivatesAnEmbeddedPlugin)
{
    XvfbServer server;
    ASSERT_FALSE(server.getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    Observer observer;
    uint32_t const topLevel = makeEditorWindow(*host, false);
    SmartPtr<RecordingHandler> handler;
    SmartPtr<PluginInstance> instance;
    TestFormatInstance& editor = makeEditor(*host, handler, instance, topLevel, observer);
    // Replaces the window makeEditor installed. The editor owns it after setEditorWindow, and the
    // raw pointer kept here is valid only as long as the editor holds it.
    auto* window = new FocusTakingWindow(instance.get());
    window->mTopLevelWindow = topLevel;
    window->mPluginWindow = observer.mPlugin;
    window->mParentWindow = observer.mParent;
    window->mUsesXEmbed = true;
    editor.setEditorWindow(std::unique_ptr<PluginWindow>(window));

    std::vector<xcb_client_message_event_t> messages;
    std::thread driver([&] {
        xcb_set_input_focus(observer.mConnection, XCB_INPUT_FOCUS_POINTER_ROOT, topLevel, XCB_CURRENT_TIME);
        xcb_flush(observer.mConnection);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The focus may be taken away only after the host has handled its arrival; otherwise there
        // would be no held focus to lose.
        while (window->mFocusInCount.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        xcb_set_input_focus(observer.mConnection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                            XCB_CURRENT_TIME);
        xcb_flush(observer.mConnection);
        // Waiting for the message before posting the quit keeps the loop running until the focus
        // loss has been handled.
        messages = observer.waitForClientMessages(1);
        host->postToMainThread([&] { host->setQuit(); });
    });
    host->run();
    driver.join();

    EXPECT_GE(window->mFocusInCount.load(), 1);
    EXPECT_FALSE(window->mHasFocus);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, observer.mPlugin);
    EXPECT_EQ(messages[0].data.data32[1], 2u); // WINDOW_DEACTIVATE
    host->destroyPluginInstance(*instance);
    handler->detachFromHost();
}
