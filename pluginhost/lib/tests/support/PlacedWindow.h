/*
 * Stands in for an editor window where only the placement matters: setPosition stores the
 * coordinates that getPosition hands back, starting from the constructor's x and y, while size,
 * title and visibility calls change nothing.
 */
#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/window/PluginWindow.h"

// An editor window that only knows where it is.
class PlacedWindow : public PluginWindow {
public:
    PlacedWindow(PluginWindowDisplay& display, PluginWindowOwner& owner, int32_t x, int32_t y)
        : PluginWindow(display, owner, 0, 100, 100), mX(x), mY(y)
    {
    }
    void hide() override {}
    void show() override {}
    void setTitle(base::core::String const&) override {}
    void setResizable(bool) override {}
    void setPosition(int32_t x, int32_t y) override
    {
        mX = x;
        mY = y;
    }
    // Reports a window as found without looking for one.
    bool findPluginWindow() override { return true; }
    void getPosition(int32_t& x, int32_t& y) override
    {
        x = mX;
        y = mY;
    }
    void setSize(int32_t, int32_t) override {}

private:
    int32_t mX;
    int32_t mY;
};
