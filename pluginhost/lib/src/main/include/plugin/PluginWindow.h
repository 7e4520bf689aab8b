#pragma once

#include <cstdint>

// The editor window of an instance.
class PluginWindow {
public:
    virtual ~PluginWindow() = default;

    // True when the X window is one of this editor's windows.
    virtual bool ownsWindow(uint32_t window) const = 0;
};
