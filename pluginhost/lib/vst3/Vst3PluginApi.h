#pragma once

#include "plugin/plugins/PluginApi.h"

// The VST3 format (id 1). One static object for the process, registered with PluginApi
// by registerPluginFormats(); it holds no data.
class Vst3PluginApi : public PluginApi {
public:
    static Vst3PluginApi& getInstance();

    int32_t getFormatId() const override { return PluginApi::VST3; }
    char const* getName() const override { return "VST 3"; }
    // Throws PluginException or NotAPluginException (see Vst3Plugin::load).
    base::core::SmartPtr<Plugin> loadPluginFile(PluginHost* host, base::core::String const& path) override;
    char const* getPresetFileExtension() const override { return "vstpreset"; }
};
