#include "plugin/plugins/PluginFormats.h"

#include "clap/ClapEventList.h"
#include "clap/ClapPluginApi.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/plugins/PluginApi.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2PluginApi.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3PluginApi.h"

void registerPluginFormats()
{
    PluginApi::registerPluginApi(&ClapPluginApi::get());
    PluginApi::registerPluginApi(&Vst2PluginApi::get());
    PluginApi::registerPluginApi(&Vst3PluginApi::getInstance());

    // Each format keeps its event lists per audio thread, sized with the shared audio
    // memory.
    PluginAudioThreadContextManager::addThreadPoolSizer(allocateClapThreadEventLists);
    PluginAudioThreadContextManager::addThreadPoolSizer(Vst2EventBuffer::resizeThreadBuffers);
    PluginAudioThreadContextManager::addThreadPoolSizer(resizeVst3ThreadEventLists);
}
