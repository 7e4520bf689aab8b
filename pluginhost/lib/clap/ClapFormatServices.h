#pragma once

#include "plugin/plugins/PluginFormatServices.h"

// Preset discovery and state conversion of CLAP libraries, for the metadata service
// and the entry's actions. One static object, holding no data; ClapPluginApi hands
// it out.
class ClapFormatServices : public PluginFormatServices {
public:
    static ClapFormatServices& get();

    // The preset discovery section (a bool, then the providers), then the state
    // converter section.
    void writeMetadataSections(PluginHost& host, base::core::String const& location,
                               base::core::OutputStream& out) override;
    base::core::SmartPtr<PresetProviderLibrary> openPresetProviders(base::core::SmartPtr<Plugin> const& plugin) override;
    int32_t runPresetDiscoveryAction(base::core::String const& path, bool scan) override;
    int32_t runStateConverterScanAction(base::core::String const& path) override;
    void runStateConverterService(base::core::String const& connection) override;
};
