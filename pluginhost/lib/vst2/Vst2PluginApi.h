#pragma once

#include "plugin/plugins/PluginApi.h"

// The VST 2.4 format (id 0). One static object for the process, registered with
// PluginApi by registerPluginFormats(); it holds no data.
class Vst2PluginApi : public PluginApi {
public:
    static Vst2PluginApi& get();

    int32_t getFormatId() const override { return PluginApi::VST2; }
    char const* getName() const override { return "VST 2.4"; }
    // Throws PluginException or NotAPluginException (see Vst2Plugin::open).
    base::core::SmartPtr<Plugin> loadPluginFile(PluginHost* host, base::core::String const& path) override;
    char const* getPresetFileExtension() const override { return "fxb"; }
};
