/*
 * Holds what plug-in windows share; resize records the new size before setSize applies it to the
 * actual window.
 */
#include "plugin/window/PluginWindow.h"

PluginWindow::PluginWindow(PluginWindowDisplay& display, PluginWindowOwner& owner, uint32_t parentWindowId,
                           int32_t width, int32_t height)
    : mDisplay(&display), mOwner(&owner), mParentWindowId(parentWindowId), mWidth(width), mHeight(height)
{
}

void PluginWindow::resize(int32_t width, int32_t height)
{
    mWidth = width;
    mHeight = height;
    setSize(width, height);
}
