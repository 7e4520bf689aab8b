/*
 * Ties the CLAP format to its loader and services: one shared object, built on first use, forwards
 * each request to ClapPlugin or ClapFormatServices.
 */
#include "clap/ClapPluginApi.h"

#include "clap/ClapFormatServices.h"
#include "clap/ClapPlugin.h"

ClapPluginApi& ClapPluginApi::get()
{
    static ClapPluginApi api;
    return api;
}

base::core::SmartPtr<Plugin> ClapPluginApi::loadPluginFile(PluginHost* host, base::core::String const& path)
{
    return ClapPlugin::open(host, path);
}

PluginFormatServices* ClapPluginApi::getFormatServices()
{
    return &ClapFormatServices::get();
}
