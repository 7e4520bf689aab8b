#pragma once

#include <cstdint>

#include <xcb/xcb.h>

#include "plugin/PluginWindow.h"

class PluginInstance;

// The X11 editor window of an instance, made through xcb. The host's X event
// dispatch reads and writes the fields below directly. Main thread only.
class XcbPluginWindow : public PluginWindow {
public:
    explicit XcbPluginWindow(PluginInstance* instance) : mInstance(instance) {}

    bool ownsWindow(uint32_t window) const override
    {
        return window != 0 && (window == mTopLevelWindow || window == mPluginWindow || window == mFocusChildWindow);
    }

    virtual void onFocusIn(xcb_focus_in_event_t const& event) {}
    virtual void onMapNotify(xcb_map_notify_event_t const& event) { mIsMapped = true; }
    virtual void onConfigureNotify(xcb_configure_notify_event_t const& event) {}

    // The plug-in may take keys unless it embeds through XEMBED and has not asked
    // for the focus yet.
    bool mayPluginReceiveKeys() const { return !mUsesXEmbed || mPluginRequestedFocus; }

    PluginInstance* mInstance;          // the owner; not counted
    uint32_t mParentWindow = 0;         // the engine's window; keys for the workstation go there
    uint32_t mTopLevelWindow = 0;
    uint32_t mPluginWindow = 0;         // the plug-in's own window: its keys and XEMBED messages
    uint32_t mFocusChildWindow = 0;
    bool mUsesXEmbed = false;
    bool mPluginRequestedFocus = false; // through XEMBED REQUEST_FOCUS
    bool mHasFocus = false;
    bool mIsMapped = false;
};
