#pragma once

#include "plugin/plugins/PluginMetadata.h"

// The description of a VST 2.4 plug-in: the base record and the plug-in's channel
// counts and one flag, as the VST2 adapter reads them from the effect.
class Vst2PluginMetadata : public PluginMetadata {
public:
    Vst2PluginMetadata(base::core::String const& vendor, base::core::String const& name, PluginApi* format,
                       base::core::String const& id, base::core::String const& version,
                       base::core::String const& subCategory, std::vector<int32_t> const& categories,
                       int32_t inputCount, int32_t outputCount, bool flag)
        : PluginMetadata(vendor, name, format, id, version, subCategory, categories)
        , mInputCount(inputCount)
        , mOutputCount(outputCount)
        , mFlag(flag)
    {
    }

    // The base record, then int32 input count, int32 output count and the flag as one byte.
    void write(base::core::OutputStream& out) const override;

    int32_t getInputCount() const { return mInputCount; }
    int32_t getOutputCount() const { return mOutputCount; }
    bool getFlag() const { return mFlag; }

private:
    int32_t mInputCount;
    int32_t mOutputCount;
    bool mFlag;
};
