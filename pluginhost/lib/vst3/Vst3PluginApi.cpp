/*
 * Hands out the one shared VST3 format object and forwards module loading to Vst3Plugin::load().
 */
#include "vst3/Vst3PluginApi.h"

#include "vst3/Vst3Plugin.h"

Vst3PluginApi& Vst3PluginApi::getInstance()
{
    static Vst3PluginApi api;
    return api;
}

base::core::SmartPtr<Plugin> Vst3PluginApi::loadPluginFile(PluginHost* host, base::core::String const& path)
{
    return Vst3Plugin::load(host, path);
}
