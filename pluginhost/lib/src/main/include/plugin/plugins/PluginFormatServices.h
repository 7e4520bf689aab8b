#pragma once

#include <cstdint>

#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/plugins/PresetProviderLibrary.h"

class Plugin;
class PluginHost;

// What a format offers beyond hosting its plug-ins, reached through
// PluginApi::getFormatServices() so that the metadata service and the entry's actions
// need not know the format: preset discovery and state conversion, which only CLAP
// libraries answer. One static object per format that has them.
class PluginFormatServices {
public:
    // Main thread: the sections of the metadata service's scan reply that follow the
    // plug-in list of `location`, a file of this format that `host` has loaded.
    virtual void writeMetadataSections(PluginHost& host, base::core::String const& location,
                                       base::core::OutputStream& out) = 0;
    // The preset providers of a loaded library, on the thread that will use them; null
    // when the library offers none.
    virtual base::core::SmartPtr<PresetProviderLibrary> openPresetProviders(base::core::SmartPtr<Plugin> const& plugin) = 0;

    // The "preset-discovery-list" (scan false) and "preset-discovery-scan" actions; the
    // status ends the process, a failure to load is thrown.
    virtual int32_t runPresetDiscoveryAction(base::core::String const& path, bool scan) = 0;
    // The "clap-plugin-state-converter-scan" action, the same way.
    virtual int32_t runStateConverterScanAction(base::core::String const& path) = 0;
    // The state converter service on the engine's connection; returns when the engine
    // closes it between two commands and throws on anything else.
    virtual void runStateConverterService(base::core::String const& connection) = 0;

protected:
    ~PluginFormatServices() = default;
};
