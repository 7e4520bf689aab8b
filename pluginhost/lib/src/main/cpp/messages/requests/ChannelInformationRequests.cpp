/*
 * Applies channel properties and the hardware channel mapping to a plug-in instance. The property
 * requests share one generated applyValue that skips the setter when the instance already holds
 * the value. The mapping request carries two inputs through the stream and passes them on without
 * such a comparison.
 */
#include "plugin/messages/requests/ChannelInformationRequests.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginInstance.h"

// Each applies the value through the instance's operation only when it differs from
// the value the instance keeps (strings compare by code points; empty equals unset).
#define APPLY_WHEN_CHANGED(Class, Argument, getter, setter)                                                    \
    void Class::applyValue(PluginInstance& instance, Argument value)                                           \
    {                                                                                                          \
        if (!(instance.getter() == value)) {                                                                   \
            instance.setter(value);                                                                            \
        }                                                                                                      \
    }

// With isChannelSelected() true, a request for true does nothing, while one for false calls
// setIsChannelSelected(false). The test negates ==, so an argument type needs no != operator. The
// getter and setter named in a line must belong to the same property, or the comparison would skip
// real changes.
APPLY_WHEN_CHANGED(SetIsChannelSelectedRequest, bool, isChannelSelected, setIsChannelSelected)
APPLY_WHEN_CHANGED(SetIsChannelVisibleRequest, bool, isChannelVisible, setIsChannelVisible)
APPLY_WHEN_CHANGED(SetChannelNameRequest, base::core::String const&, getChannelName, setChannelName)
APPLY_WHEN_CHANGED(SetChannelIdRequest, base::core::String const&, getChannelId, setChannelId)
APPLY_WHEN_CHANGED(SetIsCursorChannelRequest, bool, isCursorChannel, setIsCursorChannel)
APPLY_WHEN_CHANGED(SetChannelColorRequest, int32_t, getChannelColor, setChannelColor)
APPLY_WHEN_CHANGED(SetChannelPurposeRequest, int32_t, getChannelPurpose, setChannelPurpose)
APPLY_WHEN_CHANGED(SetChannelIndexRequest, int32_t, getChannelIndex, setChannelIndex)

#undef APPLY_WHEN_CHANGED

void UpdateHardwareChannelMappingRequest::appendArguments(base::core::StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_inputLeft", _inputLeft);
    builder.appendArgument("_inputRight", _inputRight);
}

void UpdateHardwareChannelMappingRequest::readFrom(base::core::InputStream& in)
{
    // The base fields come first, then left, then right, exactly as writeTo sends them. Swapping
    // the two reads would exchange the channels without any error, since both are 32-bit integers.
    PluginInstanceRequest::readFrom(in);
    _inputLeft = in.readInt32();
    _inputRight = in.readInt32();
}

void UpdateHardwareChannelMappingRequest::writeTo(base::core::OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    out.writeInt32(_inputLeft);
    out.writeInt32(_inputRight);
}

void UpdateHardwareChannelMappingRequest::runOnPluginInstance(PluginInstance& instance)
{
    // Both inputs go over in one call, so the instance gets the pair together.
    instance.updateHardwareChannelMapping(_inputLeft, _inputRight);
}
