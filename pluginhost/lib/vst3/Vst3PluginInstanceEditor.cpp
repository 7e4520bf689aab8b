// The view and controller queries, the editor, note names, the main-thread idle pass
// and the run loop of a VST3 instance. Until they are built, the instance offers no
// editor and refuses run-loop registrations.
#include "plugin/PluginException.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::String;
using Steinberg::tresult;

bool Vst3PluginInstance::supportsNoteExpressionType(int32_t, int16_t, uint32_t) { return false; }
bool Vst3PluginInstance::supportsNoteExpressions() { return false; }
bool Vst3PluginInstance::supportsEditorDpiScaling() { return false; }
double Vst3PluginInstance::getParameterValueFromText(PluginParameterInfo&, String const&)
{
    throw PluginException("Could not get parameter value from string");
}
bool Vst3PluginInstance::hasEditor() { return false; }
bool Vst3PluginInstance::isEditorResizable() { return false; }
bool Vst3PluginInstance::constrainEditorSize(int32_t&, int32_t&) { return false; }
bool Vst3PluginInstance::onEditorWheel(float) { return false; }
bool Vst3PluginInstance::onEditorKeyDown(uint16_t, int16_t, uint16_t) { return false; }
bool Vst3PluginInstance::onEditorKeyUp(uint16_t, int16_t, uint16_t) { return false; }
bool Vst3PluginInstance::onEditorFocus(bool) { return false; }
void Vst3PluginInstance::checkEditorSize(int32_t&, int32_t&) {}
void Vst3PluginInstance::onMainThreadIdle() { PluginInstance::onMainThreadIdle(); }
void Vst3PluginInstance::onEditorIdle() {}
bool Vst3PluginInstance::needsEditorIdle() { return false; }
void Vst3PluginInstance::setEditorSize(int32_t, int32_t) {}
Steinberg::IPtr<Steinberg::IPlugView> Vst3PluginInstance::createView() { return nullptr; }
bool Vst3PluginInstance::findNoteExpressionInfo(int32_t, int16_t, uint32_t, Steinberg::Vst::NoteExpressionTypeInfo&)
{
    return false;
}
String Vst3PluginInstance::getNoteName(int32_t, int32_t) { return String(); }
bool Vst3PluginInstance::prefersFloatingEditor() { return false; }
void Vst3PluginInstance::closeEditor() {}
bool Vst3PluginInstance::createEditor() { return false; }
void Vst3PluginInstance::setEditorContentScaleFactor(double) {}
bool Vst3PluginInstance::getPluginSize(int32_t&, int32_t&) { return false; }
bool Vst3PluginInstance::attachEditor() { return false; }
bool Vst3PluginInstance::openFloatingEditor(uint32_t) { return false; }
void Vst3PluginInstance::setFloatingEditorTitle(String const&) {}
bool Vst3PluginInstance::resizePlugin(int32_t, int32_t) { return false; }
void Vst3PluginInstance::requestWindowResize(int32_t, int32_t) {}

tresult Vst3PluginInstance::registerEventHandler(Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor)
{
    return Steinberg::kNotImplemented;
}
tresult Vst3PluginInstance::unregisterEventHandler(Steinberg::Linux::IEventHandler*)
{
    return Steinberg::kInvalidArgument;
}
tresult Vst3PluginInstance::registerTimer(Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval)
{
    return Steinberg::kNotImplemented;
}
tresult Vst3PluginInstance::unregisterTimer(Steinberg::Linux::ITimerHandler*) { return Steinberg::kInvalidArgument; }
