// Parameter context menus and debug actions of a VST3 instance. Until they are built,
// no menu is made and the debug actions are the base's.
#include "vst3/Vst3PluginInstance.h"

void Vst3PluginInstance::invokeDebugAction(base::core::String const& name) { PluginInstance::invokeDebugAction(name); }
Vst3ParameterContextMenu* Vst3PluginInstance::createParameterContextMenu(uint32_t) { return nullptr; }
void Vst3PluginInstance::showParameterContextMenu(uint32_t, int32_t, int32_t) {}
void Vst3PluginInstance::invokeClientParameterAction(uint32_t, int32_t) {}
Steinberg::Vst::IContextMenu* Vst3PluginInstance::createParameterContextMenu(Steinberg::IPlugView*,
                                                                              Steinberg::Vst::ParamID)
{
    return nullptr;
}
