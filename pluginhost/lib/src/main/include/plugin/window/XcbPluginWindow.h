#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include "plugin/window/PluginWindow.h"

// The X11 editor window: a top-level window on the host's xcb connection into which
// the plug-in's editor makes its own window. It carries what a window manager needs,
// keeps an invisible child that holds the keyboard focus, passes keys on to the
// plug-in's window, speaks the embedder side of XEMBED with plug-ins that announce it,
// and reports moves, resizes and activation to its instance.
//
// Main thread only (the host's X connection has no lock; every user runs there).
class XcbPluginWindow : public PluginWindow {
public:
    // XEMBED message numbers.
    static constexpr uint32_t XEMBED_EMBEDDED_NOTIFY = 0;
    static constexpr uint32_t XEMBED_WINDOW_ACTIVATE = 1;
    static constexpr uint32_t XEMBED_WINDOW_DEACTIVATE = 2;
    static constexpr uint32_t XEMBED_REQUEST_FOCUS = 3;
    static constexpr uint32_t XEMBED_FOCUS_IN = 4;
    static constexpr uint32_t XEMBED_FOCUS_CURRENT = 0;

    // How long findPluginWindow looks: this many queries, POLL_INTERVAL_MS apart.
    static constexpr int32_t FIND_QUERIES = 20;
    static constexpr int32_t POLL_INTERVAL_MS = 50;
    // A resize towards the plug-in's constrained size waits this long after the last
    // configure event, so that a window being dragged is not fought on every event.
    static constexpr int64_t RESIZE_DELAY_NS = 200000000;

    struct ScreenRect {
        int32_t x;
        int32_t y;
        int32_t width;
        int32_t height;
    };

    // Makes the windows; null (and nothing left on the X server) when that fails.
    static std::unique_ptr<XcbPluginWindow> create(PluginWindowDisplay& display, PluginWindowOwner& owner,
                                                   uint32_t parentWindowId, int32_t x, int32_t y, int32_t width,
                                                   int32_t height, double scaleFactor);
    ~XcbPluginWindow() override;

    bool createWindows();

    void hide() override;
    void show() override;
    void setTitle(base::core::String const& title) override;
    void setResizable(bool resizable) override;
    void setAspectRatio(bool preserve, int32_t numerator, int32_t denominator) override;
    void setPosition(int32_t x, int32_t y) override;
    float getScaleFactor() override { return mScaleFactor; }
    bool ownsWindow(uint32_t windowId) const override;
    bool findPluginWindow() override;
    void getPosition(int32_t& x, int32_t& y) override;
    void onIdle() override;
    void setSize(int32_t width, int32_t height) override;

    // The host's X event dispatch calls these with the events of the windows we own.
    void onConfigureNotify(xcb_configure_notify_event_t const& event);
    void onMapNotify(xcb_map_notify_event_t const& event);
    void onUnmapNotify(xcb_unmap_notify_event_t const& event);
    void onFocusIn(xcb_focus_in_event_t const& event);
    void onFocusOut(xcb_focus_out_event_t const& event);
    // Only the keys the dispatch does not send to the engine's window itself.
    void onKeyPress(xcb_key_press_event_t const& event);
    void onKeyRelease(xcb_key_release_event_t const& event);
    void onXEmbedMessage(xcb_client_message_event_t const& event);

    // A configure event of the size setSize asked for is the host's own resize.
    bool isReportingOwnResize() const override { return mReportingOwnResize; }

    // Keeps a window of size w x h at (x, y) on a screen: screen 0, or with two or
    // more screens the last one the window overlaps.
    static void keepOnScreen(int32_t& x, int32_t& y, int32_t width, int32_t height,
                             std::vector<ScreenRect> const& screens);

    uint32_t getFocusWindowId() const { return mFocusWindowId; }
    bool usesXEmbed() const { return mUsesXEmbed; }
    bool isXEmbedFocusGiven() const { return mXEmbedFocusGiven; }
    bool isShown() const { return mShown; }
    bool isMapped() const { return mMapped; }
    bool isFocused() const { return mFocused; }
    bool isResizePending() const { return mResizePending; }

private:
    XcbPluginWindow(PluginWindowDisplay& display, PluginWindowOwner& owner, uint32_t parentWindowId, int32_t x,
                    int32_t y, int32_t width, int32_t height, double scaleFactor);

    xcb_connection_t* connection() const;
    // A round trip: everything asked before has been handled by the server.
    void sync() const;
    void logError(char const* text, uint8_t errorCode = 0, bool withCode = false) const;
    void writeNormalHints();
    void setUserPosition(int32_t x, int32_t y);
    // Unmaps the top-level window and keeps it at its last position.
    void unmapAtLastPosition();
    void sendXEmbedMessage(uint32_t time, uint32_t message, uint32_t detail, uint32_t data1, uint32_t data2);
    bool isPluginKeyBlocked(uint8_t responseType) const;

    xcb_size_hints_t mSizeHints{};
    int32_t mInitialX;
    int32_t mInitialY;
    bool mShown = false;             // the instance wants the window visible
    bool mMapped = false;            // the server said so
    bool mPositionRequested = true;  // a position asked for that no configure event has confirmed
    int32_t mRequestedX;
    int32_t mRequestedY;
    int32_t mLastX;                  // the position last set by the host or reported
    int32_t mLastY;
    int32_t mLastConfiguredWidth = 0;
    int32_t mLastConfiguredHeight = 0;
    int32_t mLastReportedWidth;      // after the plug-in's constraint
    int32_t mLastReportedHeight;
    uint32_t mFocusWindowId = 0;     // input-only child that holds the keyboard focus
    bool mUsesXEmbed = false;
    bool mXEmbedFocusGiven = false;  // never cleared
    uint32_t mXEmbedVersion = 0;
    bool mFocused = false;
    bool mResizePending = false;
    int64_t mResizePendingSince = 0; // CLOCK_MONOTONIC nanoseconds
    float mScaleFactor;
    // The size setSize last asked for, until a configure event of that size arrives.
    int32_t mAskedWidth = 0;
    int32_t mAskedHeight = 0;
    bool mReportingOwnResize = false;
};
