#include "plugin/messages/requests/UpdateHardwareChannelMappingRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginInstance.h"

void UpdateHardwareChannelMappingRequest::appendArguments(base::core::StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_inputLeft", _inputLeft);
    builder.appendArgument("_inputRight", _inputRight);
}

void UpdateHardwareChannelMappingRequest::readFrom(base::core::InputStream& in)
{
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
    instance.updateHardwareChannelMapping(_inputLeft, _inputRight);
}
