#pragma once

#include <cstdint>

#include <xcb/xcb.h>

// The atoms an editor window writes or reads, interned once on the display's connection.
struct PluginWindowAtoms {
    uint32_t utf8String;
    uint32_t wmProtocols;
    uint32_t wmDeleteWindow;
    uint32_t netWmPing;
    uint32_t netWmPid;
    uint32_t netWmUserTime;
    uint32_t netWmWindowType;
    uint32_t netWmWindowTypeNormal;
    uint32_t xEmbed;
    uint32_t xEmbedInfo;
};

// What an editor window needs of the X display it lives on: the one connection that
// every window of the process shares, the atoms interned on it, and the routing of the
// keys that are not the plug-in's. The host implements it (it owns the connection and
// the record of forwarded keys); keeping it this narrow lets the window live below the
// host.
//
// Main thread only: the connection has no lock, and every user of it runs there.
class PluginWindowDisplay {
public:
    // Null when the host has no connection.
    virtual xcb_connection_t* getConnection() const = 0;
    virtual PluginWindowAtoms const& getWindowAtoms() const = 0;
    // Key events sent on to another window: the forwarded presses are remembered so
    // that their releases follow them, whatever the routing is by then. A target of 0
    // (no window) drops the key.
    virtual void forwardKeyPress(uint32_t target, xcb_key_press_event_t const& event) = 0;
    virtual void forwardKeyRelease(uint32_t target, xcb_key_release_event_t const& event) = 0;
    // A copy of the key event, addressed to the target; nothing for target 0.
    virtual void sendKeyEvent(uint32_t target, xcb_key_press_event_t const& event) = 0;

protected:
    ~PluginWindowDisplay() = default;
};
