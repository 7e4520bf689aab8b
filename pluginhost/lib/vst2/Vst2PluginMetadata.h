#pragma once

#include <cstdint>

#include "plugin/PluginMetadata.h"

// The metadata record of one VST2 plug-in: the common record, then its declared input
// and output channel counts and a flag this host always writes false.
class Vst2PluginMetadata : public PluginMetadata {
public:
    using PluginMetadata::PluginMetadata;

    void write(base::core::OutputStream& out) const override;

    int32_t mInputCount = 0;
    int32_t mOutputCount = 0;
    bool mFlag = false;
};
