#pragma once

#include <cstdint>

#include "base/core/String.h"

class PluginWindowDisplay;
class PluginWindowOwner;

// The window a plug-in's editor draws into, as the rest of the host sees it. Owned by
// exactly one instance (which deletes it); not reference counted. The X11 window
// (XcbPluginWindow) is the one implementation.
//
// Main thread only: the requests and adapter callbacks that drive it and the X event
// dispatch that feeds it all run there.
class PluginWindow {
public:
    static constexpr int32_t MIN_SIZE = 10;
    static constexpr int32_t MAX_SIZE = 16000;

    PluginWindow(PluginWindowDisplay& display, PluginWindowOwner& owner, uint32_t parentWindowId, int32_t width,
                 int32_t height);
    virtual ~PluginWindow() = default;

    PluginWindow(PluginWindow const&) = delete;
    PluginWindow& operator=(PluginWindow const&) = delete;

    virtual void hide() = 0;
    virtual void show() = 0;
    virtual void setTitle(base::core::String const& title) = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void setAspectRatio(bool preserve, int32_t numerator, int32_t denominator) {}
    virtual void setPosition(int32_t x, int32_t y) = 0;
    virtual float getScaleFactor() { return 1.0f; }
    virtual bool ownsWindow(uint32_t windowId) const { return windowId != 0 && windowId == mWindowId; }
    // The window the plug-in's editor embeds into; 0 until it exists.
    virtual uint32_t getWindowId() const { return mWindowId; }
    // Looks for the window the plug-in made inside ours, after it attached its editor.
    virtual bool findPluginWindow() = 0;
    virtual void getPosition(int32_t& x, int32_t& y) = 0;
    // The instance's idle tick.
    virtual void onIdle() {}
    // Asks for exactly this size; leaves the stored size alone (resize stores it).
    virtual void setSize(int32_t width, int32_t height) = 0;

    // True while the window reports a resize that the host itself asked for (an
    // asynchronous window system answers long after the host's resize call returned).
    virtual bool isReportingOwnResize() const { return false; }

    static bool isValidSize(int32_t side) { return side >= MIN_SIZE && side <= MAX_SIZE; }

    // The size the plug-in asked for: stored at once, before any answer of the window
    // manager, then asked of the window system.
    void resize(int32_t width, int32_t height);

    int32_t getWidth() const { return mWidth; }
    int32_t getHeight() const { return mHeight; }
    uint32_t getParentWindowId() const { return mParentWindowId; }
    uint32_t getPluginWindowId() const { return mPluginWindowId; }

protected:
    PluginWindowDisplay* const mDisplay;      // not owned; gives the X connection and atoms
    PluginWindowOwner* const mOwner;          // the instance; window events are reported to it
    uint32_t const mParentWindowId;           // the engine's window the editor belongs to; 0 = none
    uint32_t mWindowId = 0;                   // our top-level window
    uint32_t mPluginWindowId = 0;             // the plug-in's own window inside it
    int32_t mWidth;                           // the size last set by the host
    int32_t mHeight;
};
