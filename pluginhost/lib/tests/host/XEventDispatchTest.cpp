#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "support/TestSupport.h"
#include "support/TestXClient.h"

using base::core::SmartPtr;

// The editor windows' own handlers are tested with real editor windows in
// XcbPluginWindowTest; here only what the host answers by itself.

TEST(XEventDispatchTest, aPingIsAnsweredEvenWhenNoEditorOwnsTheWindow)
{
    XvfbServer server;
    ASSERT_FALSE(server.getDisplay().empty());
    SmartPtr<PluginHost> host = PluginHost::create();
    XClient observer;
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
        observer.sendClientMessage(unowned, host->getWindowAtoms().wmProtocols, {host->getWindowAtoms().netWmPing, 777, unowned});
        pongs = observer.waitForMessage(host->getWindowAtoms().wmProtocols);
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
