// The engine's requests about one parameter of an instance, and program selection.
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginInstance.h"
#include "plugin/PluginParameterInfo.h"
#include "plugin/messages/replies/ParameterRelatedReply.h"
#include "plugin/messages/requests/BeginOrEndTouchParameterFromApplicationRequest.h"
#include "plugin/messages/requests/ComputeParameterNormalizedValueFromTextRequest.h"
#include "plugin/messages/requests/ComputeParameterTextFromNormalizedValueRequest.h"
#include "plugin/messages/requests/ParameterAdjustedFromApplicationRequest.h"
#include "plugin/messages/requests/ParameterIsModulatedRequest.h"
#include "plugin/messages/requests/ParameterIsNoLongerModulatedRequest.h"
#include "plugin/messages/requests/SetCurrentProgramRequest.h"
#include "plugin/messages/requests/SetParameterAutomationIndicationRequest.h"
#include "plugin/messages/requests/SetParameterMappingIndicationRequest.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::InputStream;
using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// A colour component goes on the wire as int16; only its low 8 bits are the value.
void writeColour(OutputStream& out, uint8_t red, uint8_t green, uint8_t blue)
{
    // The order on the wire is red, blue, green for writer and reader alike.
    out.writeInt16(static_cast<int16_t>(red));
    out.writeInt16(static_cast<int16_t>(blue));
    out.writeInt16(static_cast<int16_t>(green));
}

void readColour(InputStream& in, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    red = static_cast<uint8_t>(in.readInt16() & 0xFF);
    blue = static_cast<uint8_t>(in.readInt16() & 0xFF);
    green = static_cast<uint8_t>(in.readInt16() & 0xFF);
}

void appendColour(StringBuilder& builder, uint8_t red, uint8_t green, uint8_t blue)
{
    builder.appendArgument("_red", static_cast<int>(red));
    builder.appendArgument("_green", static_cast<int>(green));
    builder.appendArgument("_blue", static_cast<int>(blue));
}

} // namespace

// --- Bases ----------------------------------------------------------------------------------------

void PluginParameterRequest::appendArguments(StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_paramId", _paramId);
}

void PluginParameterRequest::readFrom(InputStream& in)
{
    PluginInstanceRequest::readFrom(in);
    _paramId = static_cast<uint32_t>(in.readInt32());
}

void PluginParameterRequest::writeTo(OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    out.writeInt32(static_cast<int32_t>(_paramId));
}

void ExistingPluginParameterRequest::runOnPluginInstance(PluginInstance& instance)
{
    // Held: the plug-in asked about it may announce a new list meanwhile.
    SmartPtr<PluginParameterInfo> const parameter(instance.findParameterById(_paramId));
    if (parameter) {
        runOnParameter(instance, *parameter);
    } else if (expectsReply()) {
        replyWithError(String(StringBuilder("Invalid parameter id ").append(_paramId)));
    }
}

// --- Program -----------------------------------------------------------------------------------------

void SetCurrentProgramRequest::appendArguments(StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_programIndex", _programIndex);
}

void SetCurrentProgramRequest::readFrom(InputStream& in)
{
    PluginInstanceRequest::readFrom(in);
    _programIndex = in.readInt32();
}

void SetCurrentProgramRequest::writeTo(OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    out.writeInt32(_programIndex);
}

void SetCurrentProgramRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setCurrentProgram(_programIndex);
}

// --- Texts and values ----------------------------------------------------------------------------------

void ComputeParameterTextFromNormalizedValueRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_normalizedValue", _normalizedValue);
}

void ComputeParameterTextFromNormalizedValueRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _normalizedValue = in.readDouble();
}

void ComputeParameterTextFromNormalizedValueRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeDouble(_normalizedValue);
}

SmartPtr<PluginHostReply> ComputeParameterTextFromNormalizedValueRequest::readReply(InputStream& in)
{
    return SmartPtr<PluginHostReply>(new ComputeParameterTextFromNormalizedValueReply(_pluginInstanceId, in));
}

void ComputeParameterTextFromNormalizedValueRequest::runOnParameter(PluginInstance& instance,
                                                                    PluginParameterInfo& parameter)
{
    // Exactly -1.0 asks for the current value's text; a NaN is a value like any other.
    String const text = _normalizedValue == -1.0 ? instance.getParameterValueText(parameter)
                                                 : instance.getParameterValueTextForValue(parameter, _normalizedValue);
    queueReply(SmartPtr<PluginHostReply>(new ComputeParameterTextFromNormalizedValueReply(instance, parameter, text)));
}

void ComputeParameterNormalizedValueFromTextRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_value", _value);
}

void ComputeParameterNormalizedValueFromTextRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _value = in.readBinaryString();
}

void ComputeParameterNormalizedValueFromTextRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeBinaryString(_value);
}

SmartPtr<PluginHostReply> ComputeParameterNormalizedValueFromTextRequest::readReply(InputStream& in)
{
    return SmartPtr<PluginHostReply>(new ComputeParameterNormalizedValueFromTextReply(_pluginInstanceId, in));
}

void ComputeParameterNormalizedValueFromTextRequest::runOnParameter(PluginInstance& instance,
                                                                    PluginParameterInfo& parameter)
{
    double value;
    try {
        value = instance.getParameterValueFromText(parameter, _value);
    } catch (base::core::Exception const& exception) {
        replyWithError(String("Could not parse normalized value from text"), exception);
        return;
    }
    queueReply(SmartPtr<PluginHostReply>(new ComputeParameterNormalizedValueFromTextReply(instance, parameter, value)));
}

// --- Indications ---------------------------------------------------------------------------------------

void SetParameterMappingIndicationRequest::setIndication(bool isMapped, uint8_t red, uint8_t green, uint8_t blue,
                                                         String const& label, String const& description)
{
    _isMapped = isMapped;
    _red = red;
    _green = green;
    _blue = blue;
    _label = label;
    _description = description;
}

void SetParameterMappingIndicationRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_isMapped", _isMapped);
    appendColour(builder, _red, _green, _blue);
    builder.appendArgument("_label", _label);
    builder.appendArgument("_description", _description);
}

void SetParameterMappingIndicationRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _isMapped = in.readBool();
    readColour(in, _red, _green, _blue);
    _label = in.readBinaryString();
    _description = in.readBinaryString();
}

void SetParameterMappingIndicationRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeBool(_isMapped);
    writeColour(out, _red, _green, _blue);
    out.writeBinaryString(_label);
    out.writeBinaryString(_description);
}

void SetParameterMappingIndicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setParameterMappingIndication(_paramId, _isMapped, _red, _green, _blue, _label, _description);
}

void SetParameterAutomationIndicationRequest::setIndication(int32_t automationState, uint8_t red, uint8_t green,
                                                            uint8_t blue)
{
    _automationState = automationState;
    _red = red;
    _green = green;
    _blue = blue;
}

void SetParameterAutomationIndicationRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_automationState", _automationState);
    appendColour(builder, _red, _green, _blue);
}

void SetParameterAutomationIndicationRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _automationState = in.readInt32();
    readColour(in, _red, _green, _blue);
}

void SetParameterAutomationIndicationRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeInt32(_automationState);
    writeColour(out, _red, _green, _blue);
}

void SetParameterAutomationIndicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setParameterAutomationIndication(_paramId, _automationState, _red, _green, _blue);
}

// --- Modulation and the workstation's own edits -----------------------------------------------------------

void ParameterIsModulatedRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_value", _value);
}

void ParameterIsModulatedRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _value = in.readDouble();
}

void ParameterIsModulatedRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeDouble(_value);
}

void ParameterIsModulatedRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterIsModulated(_paramId, _value);
}

void ParameterIsNoLongerModulatedRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterIsNoLongerModulated(_paramId);
}

void BeginOrEndTouchParameterFromApplicationRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_isBegin", _isBegin);
}

void BeginOrEndTouchParameterFromApplicationRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _isBegin = in.readBool();
}

void BeginOrEndTouchParameterFromApplicationRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeBool(_isBegin);
}

void BeginOrEndTouchParameterFromApplicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    // The parameter is not used: the touch groups whatever changes meanwhile.
    if (PluginUndoHistory* const history = instance.getUndoHistory()) {
        if (_isBegin) {
            history->beginEdit();
        } else {
            history->endEdit();
        }
    }
}

void ParameterAdjustedFromApplicationRequest::setValues(double newValue, double oldValue)
{
    _newValue = newValue;
    _oldValue = oldValue;
}

void ParameterAdjustedFromApplicationRequest::appendArguments(StringBuilder& builder) const
{
    PluginParameterRequest::appendArguments(builder);
    builder.appendArgument("_newValue", _newValue);
    builder.appendArgument("_oldValue", _oldValue);
}

void ParameterAdjustedFromApplicationRequest::readFrom(InputStream& in)
{
    PluginParameterRequest::readFrom(in);
    _newValue = in.readDouble();
    _oldValue = in.readDouble();
}

void ParameterAdjustedFromApplicationRequest::writeTo(OutputStream& out) const
{
    PluginParameterRequest::writeTo(out);
    out.writeDouble(_newValue);
    out.writeDouble(_oldValue);
}

void ParameterAdjustedFromApplicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterAdjustedFromApplication(_paramId, _newValue, _oldValue);
}
