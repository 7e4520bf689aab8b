// Channel context information for a VST3 instance. Until it is built, the values are
// only stored by the base.
#include "vst3/Vst3PluginInstance.h"

using base::core::String;

void Vst3PluginInstance::setChannelName(String const& name) { PluginInstance::setChannelName(name); }
void Vst3PluginInstance::setChannelColor(int32_t color) { PluginInstance::setChannelColor(color); }
void Vst3PluginInstance::setChannelIndex(int32_t index) { PluginInstance::setChannelIndex(index); }
void Vst3PluginInstance::setChannelId(String const& id) { PluginInstance::setChannelId(id); }
void Vst3PluginInstance::setChannelParameterValue(int32_t index, double value)
{
    PluginInstance::setChannelParameterValue(index, value);
}
void Vst3PluginInstance::setChannelSendCount(int32_t count) { PluginInstance::setChannelSendCount(count); }
void Vst3PluginInstance::setIsChannelSelected(bool selected) { PluginInstance::setIsChannelSelected(selected); }
void Vst3PluginInstance::setIsChannelVisible(bool visible) { PluginInstance::setIsChannelVisible(visible); }
void Vst3PluginInstance::setIsCursorChannel(bool cursor) { PluginInstance::setIsCursorChannel(cursor); }
void Vst3PluginInstance::notifyPresonusContextInfoChange(char const*) {}
