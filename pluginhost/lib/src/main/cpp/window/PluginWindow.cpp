#include "plugin/window/PluginWindow.h"

PluginWindow::PluginWindow(PluginHost& host, PluginInstance& instance, uint32_t parentWindowId, int32_t width,
                           int32_t height)
    : mHost(&host), mPluginInstance(&instance), mParentWindowId(parentWindowId), mWidth(width), mHeight(height)
{
}

void PluginWindow::resize(int32_t width, int32_t height)
{
    mWidth = width;
    mHeight = height;
    setSize(width, height);
}
