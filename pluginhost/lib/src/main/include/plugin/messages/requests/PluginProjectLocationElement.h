#pragma once

#include <cstdint>

#include "base/core/String.h"

// One step of an instance's place in the engine's project (track, group, ...), as
// the CLAP project-location extension knows it. The host passes the values on
// unchecked.
struct PluginProjectLocationElement {
    base::core::String id;
    base::core::String name;
    int32_t index = -1; // -1: none
    uint8_t kind = 0;
    bool hasColor = false;
    // Alpha, red, green, blue; passed on as read even without hasColor.
    uint8_t color[4] = {0, 0, 0, 0};
};
