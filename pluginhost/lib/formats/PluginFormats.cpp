#include "plugin/plugins/PluginFormats.h"

#include "clap/ClapPluginApi.h"
#include "plugin/plugins/PluginApi.h"
#include "vst2/Vst2PluginApi.h"
#include "vst3/Vst3PluginApi.h"

void registerPluginFormats()
{
    PluginApi::registerPluginApi(&ClapPluginApi::get());
    PluginApi::registerPluginApi(&Vst2PluginApi::get());
    PluginApi::registerPluginApi(&Vst3PluginApi::getInstance());
}
