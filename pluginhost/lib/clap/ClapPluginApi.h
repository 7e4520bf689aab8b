#pragma once

#include "plugin/plugins/PluginApi.h"

// The CLAP format (id 2). One static object for the process, registered with PluginApi
// by registerPluginFormats(); it holds no data.
class ClapPluginApi : public PluginApi {
public:
    static ClapPluginApi& get();

    int32_t getFormatId() const override { return PluginApi::CLAP; }
    char const* getName() const override { return "CLAP"; }
    // Throws PluginException or NotAPluginException (see ClapPlugin::load).
    base::core::SmartPtr<Plugin> loadPluginFile(PluginHost* host, base::core::String const& path) override;
    // CLAP presets have no format-wide file extension.
    char const* getPresetFileExtension() const override { return nullptr; }
    // Preset discovery and state conversion (ClapFormatServices).
    PluginFormatServices* getFormatServices() override;
};
