/*
 * Connects the format-neutral service interface to the CLAP preset discovery and state converter
 * code. The metadata call writes both results to one stream, one after the other; the provider
 * call hands back a library object or null. The remaining calls pass their arguments straight on
 * to the functions or session that do the work.
 */
#include "clap/ClapFormatServices.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "clap/ClapPlugin.h"
#include "clap/presetdiscovery/PresetDiscovery.h"
#include "clap/stateconverter/ClapStateConverter.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginApi.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

void writePresetDiscoverySection(PluginHost& host, String const& location, base::core::OutputStream& out)
{
    SmartPtr<ClapPlugin> plugin(dynamic_cast<ClapPlugin*>(host.getPlugin(PluginApi::CLAP, location)));
    preset_discovery::Library library(plugin);
    bool const offered = preset_discovery::createIndexers(library);
    if (offered) {
        base::core::logInfo(String(StringBuilder("Detected Preset Discovery support in ").append(location)));
    }
    // Written in both cases, so that a reader knows whether provider data comes before the
    // converter section.
    out.writeBool(offered);
    if (offered) {
        library.writeIndexers(out);
    }
}

} // namespace

ClapFormatServices& ClapFormatServices::get()
{
    // Built on the first call; the language guarantees a single initialization even when threads
    // arrive together.
    static ClapFormatServices services;
    return services;
}

void ClapFormatServices::writeMetadataSections(PluginHost& host, String const& location, base::core::OutputStream& out)
{
    // The discovery providers end before the converter section begins.
    writePresetDiscoverySection(host, location, out);
    tonvik::plugin_state_converter::writeStateConverterSection(*host.getPlugin(PluginApi::CLAP, location), out);
}

SmartPtr<PresetProviderLibrary> ClapFormatServices::openPresetProviders(SmartPtr<Plugin> const& plugin)
{
    SmartPtr<ClapPlugin> clapPlugin(dynamic_cast<ClapPlugin*>(plugin.get()));
    // Null for a null plug-in as well as for one of another format.
    if (!clapPlugin) {
        return nullptr;
    }
    // On the heap, unlike the library of the metadata section, because the caller goes on using it
    // after this call.
    SmartPtr<preset_discovery::Library> library(new preset_discovery::Library(clapPlugin));
    if (!preset_discovery::createIndexers(*library)) {
        return nullptr;
    }
    return library;
}

int32_t ClapFormatServices::runPresetDiscoveryAction(String const& path, bool scan)
{
    return preset_discovery::runPresetDiscovery(path, scan);
}

int32_t ClapFormatServices::runStateConverterScanAction(String const& path)
{
    return tonvik::plugin_state_converter::scanClapPluginStateConverters(path);
}

void ClapFormatServices::runStateConverterService(String const& connection)
{
    // The session lives exactly as long as this call and ends once run returns.
    tonvik::plugin_state_converter::ConverterSession session(connection);
    session.run();
}
