/*
 * Hands file loading to Vst2Plugin::open; the format object itself is created on first use.
 */
#include "vst2/Vst2PluginApi.h"

#include "vst2/Vst2Plugin.h"

Vst2PluginApi& Vst2PluginApi::get()
{
    static Vst2PluginApi api;
    return api;
}

base::core::SmartPtr<Plugin> Vst2PluginApi::loadPluginFile(PluginHost* host, base::core::String const& path)
{
    return Vst2Plugin::open(host, path);
}
