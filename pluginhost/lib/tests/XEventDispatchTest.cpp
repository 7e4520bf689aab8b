#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "support/TestSupport.h"

using base::core::SmartPtr;

// The editor windows' own handlers are tested with real editor windows in
// XcbPluginWindowTest; here only what the host answers by itself.

namespace {

// Another client of the display: sees the client messages sent to its windows.
class Observer {
public:
    Observer() { mConnection = xcb_connect(nullptr, nullptr); }
    ~Observer() { xcb_disconnect(mConnection); }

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
        for (size_t i = 0; i < data.size() && i < 5; ++i) {
            event.data.data32[i] = data[i];
        }
        // An empty mask delivers the event to the client that made the window.
        xcb_send_event(mConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&event));
        xcb_flush(mConnection);
    }

    xcb_connection_t* mConnection;
};

} // namespace

TEST(XEventDispatchTest, aPingIsAnsweredEvenWhenNoEditorOwnsTheWindow)
{
    XvfbServer server;
    ASSERT_FALSE(server.getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    Observer observer;
    // The pong goes to the root window with the substructure masks: watch for it there.
    uint32_t const rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(observer.mConnection, host->getScreen()->root, XCB_CW_EVENT_MASK, &rootMask);
    xcb_connection_t* connection = host->getConnection();
    uint32_t const unowned = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, unowned, host->getScreen()->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, host->getScreen()->root_visual, 0, nullptr);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // round trip

    std::vector<xcb_client_message_event_t> pongs;
    std::thread driver([&] {
        observer.sendClientMessage(unowned, host->mWmProtocolsAtom, {host->mNetWmPingAtom, 777, unowned});
        pongs = observer.waitForClientMessages(1);
        host->postToMainThread([&] { host->setQuit(); });
    });
    uint32_t const root = host->getScreen()->root;
    host->run();
    driver.join();

    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].window, root);
    EXPECT_EQ(pongs[0].data.data32[1], 777u);
}

TEST(XEventDispatchTest, aLostXServerIsLoggedAndTheLoopGoesOn)
{
    auto server = std::make_unique<XvfbServer>();
    ASSERT_FALSE(server->getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    std::atomic<int> ranAfterLoss{0};
    std::string const log = captureFd(1, [&] {
        std::thread driver([&] {
            server.reset(); // the X server goes away under the running host
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            host->postToMainThread([&] { ++ranAfterLoss; });
            host->postToMainThread([&] { host->setQuit(); });
        });
        host->run();
        driver.join();
    });
    EXPECT_EQ(ranAfterLoss.load(), 1);
    EXPECT_NE(log.find("PluginHost: Lost the connection to the X server: "), std::string::npos) << log;
}
