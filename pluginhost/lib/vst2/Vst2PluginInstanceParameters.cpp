// Vst2PluginInstance's parameters, programs and note names, addressed by index. Main
// thread.
#include "vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <cstring>

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginException.h"
#include "vst2/Vst2ParameterValue.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// --- Parameters and programs --------------------------------------------------------------------------------

int32_t Vst2PluginInstance::getParameterCount()
{
    // Without an effect the count is 0, so the range checks built on it reject each index and no
    // call reaches a plug-in that is gone.
    return mEffect != nullptr ? boundedCount(mEffect->numParams, MAX_PARAMETERS, "parameters", mReportedTooManyParameters)
                              : 0;
}

// Parameters that cannot be automated are left out of the list but still counted, so list
// positions and plug-in indexes can differ. If index 1 of 0, 1, 2 is skipped, list position 1
// holds plug-in index 2.
void Vst2PluginInstance::scanParameters()
{
    int32_t const count = getParameterCount();
    setPluginParameterCount(count);
    for (int32_t index = 0; index < count; ++index) {
        // With mMdaQuirk set the plug-in is not asked, and its parameters are all kept.
        if (!mMdaQuirk && dispatch(effCanBeAutomated, index) == 0) {
            continue;
        }
        SmartPtr<PluginParameterInfo> parameter(new PluginParameterInfo(*this, index, static_cast<uint32_t>(index)));
        updateParameterInfos(*parameter);
        addParameter(parameter);
    }
}

// Builds the translation from list position to plug-in index that process() uses for parameter
// changes. It has to follow a change of the list, or changes would reach the wrong parameters.
void Vst2PluginInstance::parameterListRebuilt()
{
    auto table = std::make_unique<std::vector<int32_t>>();
    for (SmartPtr<PluginParameterInfo> const& parameter : getParameters()) {
        table->push_back(parameter->mPluginIndex);
    }
    mParameterIndexByListIndex.store(table.get());
    // Earlier tables are kept because the audio thread may still be reading one it loaded for the
    // current block. Moving the unique_ptr does not change the address published above.
    mParameterTables.push_back(std::move(table));
}

void Vst2PluginInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    int32_t const index = parameter.mPluginIndex;
    VstParameterProperties properties{};
    String name;
    // An answer of 1 with an empty label is not enough: the name then comes from effGetParamName.
    if (dispatch(effGetParameterProperties, index, 0, &properties) == 1 && properties.label[0] != 0) {
        name = decodeText(properties.label, sizeof properties.label);
    } else {
        char text[256] = {};
        dispatch(effGetParamName, index, 0, text);
        // The last byte is forced to zero so that the text ends even if the plug-in filled the
        // whole buffer.
        text[sizeof text - 1] = 0;
        name = decodeText(text, sizeof text);
    }
    bool const automatable = mMdaQuirk || dispatch(effCanBeAutomated, index) != 0;

    // The record is cleared before it is asked for again, so nothing from the first answer
    // remains. If this query fails, the group stays empty, the flags false and the range 0 to 0.
    properties = VstParameterProperties{};
    String group;
    bool isSwitch = false;
    bool usesIntegerRange = false;
    int32_t minimum = 0;
    int32_t maximum = 0;
    if (dispatch(effGetParameterProperties, index, 0, &properties) == 1) {
        if ((properties.flags & kVstParameterSupportsDisplayCategory) != 0) {
            group = decodeText(properties.categoryLabel, sizeof properties.categoryLabel);
        }
        isSwitch = (properties.flags & kVstParameterIsSwitch) != 0;
        usesIntegerRange = (properties.flags & kVstParameterUsesIntegerMinMax) != 0;
        minimum = properties.minInteger;
        maximum = properties.maxInteger;
    }
    char unit[256] = {};
    dispatch(effGetParamLabel, index, 0, unit);
    unit[sizeof unit - 1] = 0;
    updateParameterInfo(parameter, name, String(), group, decodeText(unit, sizeof unit), false, automatable, isSwitch,
                        usesIntegerRange, minimum, maximum, -1.0, {});
}

// A missing effect, a missing getter or an index out of range reads as 0. The callback passes a
// complaint about the value on to pluginMisbehaving.
float Vst2PluginInstance::getNormalizedParameterValue(int32_t index)
{
    if (mEffect == nullptr || mEffect->getParameter == nullptr || !isInRange(index, getParameterCount())) {
        return 0.0f;
    }
    return Vst2ParameterValue::normalized(*mEffect, index, [this](String const& message) {
        pluginMisbehaving(mReportedParameterNotNormalized, message);
    });
}

double Vst2PluginInstance::getParameterValue(uint32_t id)
{
    // Ids above INT32_MAX would turn negative in the cast, so 0x80000000 gives 0.0 here. Smaller
    // ids are checked against the parameter count by the method called.
    return id > static_cast<uint32_t>(INT32_MAX) ? 0.0 : getNormalizedParameterValue(static_cast<int32_t>(id));
}

String Vst2PluginInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    char text[256] = {};
    dispatch(effGetParamDisplay, parameter.mPluginIndex, 0, text);
    text[sizeof text - 1] = 0;
    return decodeText(text, sizeof text);
}

String Vst2PluginInstance::getParameterValueTextForValue(PluginParameterInfo& parameter, double value)
{
    // The format only shows the current value; -1 asks for just that.
    if (value == -1.0) {
        return getParameterValueText(parameter);
    }
    throw PluginException(String("VST 2 does not support converting a normalized value to parameter text"));
}

double Vst2PluginInstance::getParameterValueFromText(PluginParameterInfo&, String const&)
{
    throw PluginException(String("VST 2 does not support converting parameter text to a normalized value"));
}

int32_t Vst2PluginInstance::getProgramCount()
{
    return mEffect != nullptr ? boundedCount(mEffect->numPrograms, MAX_PROGRAMS, "programs", mReportedTooManyPrograms)
                              : 0;
}

String Vst2PluginInstance::getProgramName(int32_t program)
{
    if (!isInRange(program, getProgramCount())) {
        return String();
    }
    char name[256] = {};
    dispatch(effGetProgramNameIndexed, program, 0, name);
    name[sizeof name - 1] = 0;
    return decodeText(name, sizeof name);
}

// The plug-in's answer is passed on without a range check, so callers must be ready for a negative
// or too large number.
int32_t Vst2PluginInstance::getCurrentProgram()
{
    return static_cast<int32_t>(dispatch(effGetProgram));
}

void Vst2PluginInstance::setCurrentProgram(int32_t program)
{
    if (isInRange(program, getProgramCount())) {
        // The program number travels in the value argument and index stays 0. A number out of
        // range is ignored without an error.
        dispatch(effSetProgram, 0, program);
    }
}

void Vst2PluginInstance::queueProgramChange(int32_t)
{
    // This method must not be called on a VST 2 instance: reaching it aborts.
    base::core::abort(String("Unreachable"), __FILE__, __LINE__);
}

String Vst2PluginInstance::getNoteName(int32_t channel, int32_t key)
{
    MidiKeyName name{};
    // A negative current program is replaced by 0, so an answer of -1 asks for the names of
    // program 0.
    name.thisProgramIndex = std::max(getCurrentProgram(), 0);
    name.thisKeyNumber = key;
    intptr_t const answer = dispatch(effGetMidiKeyName, channel, 0, &name);
    // The terminator has to be in place before strcmp reads the name. An answer of 0 or the
    // placeholder "---" both mean that the key has no name.
    name.keyName[sizeof name.keyName - 1] = 0;
    if (answer == 0 || std::strcmp(name.keyName, "---") == 0) {
        return String();
    }
    return decodeText(name.keyName, sizeof name.keyName);
}
