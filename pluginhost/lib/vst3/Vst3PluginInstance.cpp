#include "vst3/Vst3PluginInstance.h"

#include "base/core/IOException.h"
#include "plugin/PluginException.h"
#include "vst3/Vst3Host.h"
#include "vst3/Vst3Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using namespace Steinberg;

Vst3PluginInstance::Vst3PluginInstance(PluginHost& host, Vst3Plugin& plugin, int32_t id, String const& classId,
                                       uint32_t sampleRate, int32_t blockSize, bool realtime, int32_t contextKind,
                                       String const& contextText1, String const& contextText2)
    : PluginInstance(host, id, &plugin, static_cast<int32_t>(sampleRate), blockSize, realtime, contextKind,
                     contextText1, contextText2)
{
    for (int32_t& entry : mMidiSpecialParameters) {
        entry = -1;
    }
}

Vst3PluginInstance::~Vst3PluginInstance() = default;
void Vst3PluginInstance::initialize() { throw PluginException("not yet"); }
void Vst3PluginInstance::doDeleteObject() { PluginInstance::doDeleteObject(); }
String Vst3PluginInstance::getName() { return String(); }
String Vst3PluginInstance::getVendor() { return String(); }
String Vst3PluginInstance::getPluginId() { return String(); }
String Vst3PluginInstance::getCategoryName() { return String(); }
String Vst3PluginInstance::getVersion() { return String(); }
std::vector<int32_t> Vst3PluginInstance::getCategories() { return {0}; }
bool Vst3PluginInstance::hasEventInput() { return false; }
bool Vst3PluginInstance::hasEventOutput() { return false; }
void Vst3PluginInstance::setAudioInputBusActive(int32_t, bool) {}
void Vst3PluginInstance::setAudioOutputBusActive(int32_t, bool) {}
int32_t Vst3PluginInstance::getLatency() { return 0; }
void Vst3PluginInstance::activate() {}
void Vst3PluginInstance::deactivate() {}
void Vst3PluginInstance::shutdown() {}
void Vst3PluginInstance::startProcessing() {}
void Vst3PluginInstance::stopProcessing() {}
void Vst3PluginInstance::updateHardwareChannelMapping(int32_t, int32_t) {}
void Vst3PluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>&) {}
void Vst3PluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>&) {}
int32_t Vst3PluginInstance::getProgramCount() { return 0; }
String Vst3PluginInstance::getProgramName(int32_t) { return String(); }
void Vst3PluginInstance::queueProgramChange(int32_t) {}
void Vst3PluginInstance::setCurrentProgram(int32_t) {}
String Vst3PluginInstance::getParameterValueText(PluginParameterInfo&) { return String(); }
String Vst3PluginInstance::getParameterValueTextForValue(PluginParameterInfo&, double) { return String(); }
double Vst3PluginInstance::getParameterValue(uint32_t) { return 0.0; }
void Vst3PluginInstance::handlePluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value)
{
    PluginInstance::handlePluginChangedNormalizedValue(pluginIndex, id, value);
}
SmartPtr<NotAutomatableParameterValues> Vst3PluginInstance::getNotAutomatableParameterValues() { return nullptr; }
void Vst3PluginInstance::scanParameters() {}
void Vst3PluginInstance::updateParameterInfos(PluginParameterInfo&) {}
void Vst3PluginInstance::publishParameterUpdate(int32_t, double, bool) {}
void Vst3PluginInstance::createNativeAudioContext(PluginIOState&) {}
int32_t Vst3PluginInstance::process(int32_t, bool) { return 0; }
void Vst3PluginInstance::reactivate() {}
void Vst3PluginInstance::markIoBusNamesChanged() {}
bool Vst3PluginInstance::getMidiControllerParameter(int32_t, int32_t, uint32_t&) { return false; }
bool Vst3PluginInstance::getChannelPressureParameter(int32_t, uint32_t&) { return false; }
bool Vst3PluginInstance::getPitchBendParameter(int32_t, uint32_t&) { return false; }
int32_t Vst3PluginInstance::getParameterIndexForId(uint32_t) { return -1; }
void Vst3PluginInstance::pushParameterUpdate(int32_t, double, bool) {}
void Vst3PluginInstance::queueLiveMidiControllerInput(int16_t, int16_t) {}
void Vst3PluginInstance::queueProgramChange(int32_t, int32_t) {}
void Vst3PluginInstance::vst3ResultToString(StringBuilder&, tresult) {}
String Vst3PluginInstance::vst3ResultToString(tresult) { return String(); }
void Vst3PluginInstance::throwVst3Error(tresult, char const*, char const*, int32_t) { throw PluginException("x"); }
Vst3Plugin& Vst3PluginInstance::getVst3Plugin() const { return static_cast<Vst3Plugin&>(*getPlugin()); }
String Vst3PluginInstance::getClassIdString() const { return String(); }
