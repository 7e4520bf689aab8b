#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

// A key event as another client saw it.
struct SeenKey {
    uint8_t type; // with the send-event bit cleared
    uint32_t window;
    uint8_t keyCode;
    bool operator==(SeenKey const& other) const
    {
        return type == other.type && window == other.window && keyCode == other.keyCode;
    }
};

// Another client of the display: the plug-in's editor or the workstation. An event
// sent with an empty mask goes to the client that made the window, so each sees the
// keys and client messages the host sends to its windows.
class XClient {
public:
    XClient() : mConnection(xcb_connect(nullptr, nullptr)) {}
    ~XClient()
    {
        if (mThread.joinable()) {
            mThread.join();
        }
        xcb_disconnect(mConnection);
    }

    xcb_screen_t* screen() const { return xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data; }

    uint32_t makeWindow(uint32_t parent, int16_t x, int16_t y, uint16_t width, uint16_t height, uint32_t eventMask = 0)
    {
        uint32_t const window = xcb_generate_id(mConnection);
        xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, window, parent, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen()->root_visual, XCB_CW_EVENT_MASK, &eventMask);
        sync();
        return window;
    }

    // The plug-in attaching its editor: its window inside the host's, at (7, 9) so
    // that the host's move to (0, 0) shows, with an _XEMBED_INFO of the given format
    // and values when there are values.
    uint32_t attach(uint32_t hostWindow, std::vector<uint32_t> const& xembedInfo = {}, uint8_t format = 32)
    {
        uint32_t const window = makeWindow(hostWindow, 7, 9, 200, 100, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        if (!xembedInfo.empty()) {
            uint32_t const count = format == 32 ? xembedInfo.size() : xembedInfo.size() * 4;
            xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, window, atom("_XEMBED_INFO"),
                                atom("_XEMBED_INFO"), format, count, xembedInfo.data());
        }
        sync();
        mWindow = window;
        return window;
    }

    // attach on a thread of the plug-in's own, `delay` from now.
    void attachLater(uint32_t hostWindow, std::chrono::milliseconds delay)
    {
        mThread = std::thread([this, hostWindow, delay] {
            std::this_thread::sleep_for(delay);
            attach(hostWindow);
        });
    }

    void sendClientMessage(uint32_t window, uint32_t type, std::vector<uint32_t> const& data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        for (size_t i = 0; i < data.size() && i < 5; ++i) {
            event.data.data32[i] = data[i];
        }
        xcb_send_event(mConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&event));
        sync();
    }

    void focus(uint32_t window)
    {
        xcb_set_input_focus(mConnection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

    uint32_t focusedWindow()
    {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr);
        uint32_t const window = reply != nullptr ? reply->focus : 0;
        free(reply);
        return window;
    }

    uint32_t atom(char const* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            mConnection, xcb_intern_atom(mConnection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        uint32_t const value = reply != nullptr ? reply->atom : 0;
        free(reply);
        return value;
    }

    void sync() { free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr)); }

    // Waits up to 10 s until the server's input focus is on `window`.
    bool waitForFocusOn(uint32_t window)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            xcb_get_input_focus_reply_t* reply =
                xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr);
            bool const focused = reply != nullptr && reply->focus == window;
            free(reply);
            if (focused) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Collects events up to 10 s, until `done` says the list is complete.
    void collect(std::function<bool()> const& done)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(mConnection);
            if (event == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            uint8_t const type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                mKeys.push_back({type, key->event, key->detail});
            } else if (type == XCB_CLIENT_MESSAGE) {
                mMessages.push_back(*reinterpret_cast<xcb_client_message_event_t*>(event));
            } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY) {
                mMapEvents.push_back(type);
            }
            free(event);
        }
    }
    std::vector<SeenKey> waitForKeys(size_t count)
    {
        collect([&] { return mKeys.size() >= count; });
        return mKeys;
    }
    // Client messages up to and including the first of the given type.
    std::vector<xcb_client_message_event_t> waitForMessage(uint32_t type)
    {
        auto seen = [&] {
            return std::any_of(mMessages.begin(), mMessages.end(), [&](auto const& m) { return m.type == type; });
        };
        collect(seen);
        return mMessages;
    }

    xcb_connection_t* mConnection;
    uint32_t mWindow = 0;
    std::vector<SeenKey> mKeys;
    std::vector<xcb_client_message_event_t> mMessages;
    std::vector<uint8_t> mMapEvents;
    std::thread mThread;
};

