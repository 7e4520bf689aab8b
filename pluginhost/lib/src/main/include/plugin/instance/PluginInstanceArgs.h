#pragma once

#include <cstdint>

#include "base/core/String.h"

// What the engine asks for when it creates a plug-in instance: the creation request's
// fields that reach the host, the format and the instance, carried as one value.
struct PluginInstanceArgs {
    int32_t instanceId = 0;      // the engine's id for the instance, 0 or more
    int32_t formatId = 0;        // format id of PluginApi
    base::core::String location; // plug-in library file or bundle
    base::core::String pluginId; // plug-in inside the library, in the form its format uses
    int32_t sampleRate = 0;      // Hz
    int32_t maxBlockSize = 0;    // largest block in frames
    bool realtime = false;       // real-time processing mode to start with
    // Kept by the instance for its format adapter, which alone interprets them.
    int32_t adapterValue = 0;
    base::core::String adapterText1;
    base::core::String adapterText2;
};
