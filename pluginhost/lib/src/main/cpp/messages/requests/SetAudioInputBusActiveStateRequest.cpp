#include "plugin/messages/requests/SetAudioInputBusActiveStateRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginInstance.h"
#include "plugin/PluginIOState.h"

using base::core::String;
using base::core::StringBuilder;

void SetAudioInputBusActiveStateRequest::appendArguments(StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_audioInputBusIndex", _audioInputBusIndex);
    builder.appendArgument("_activeState", _activeState);
}

void SetAudioInputBusActiveStateRequest::readFrom(base::core::InputStream& in)
{
    PluginInstanceRequest::readFrom(in);
    _audioInputBusIndex = in.readInt32();
    _activeState = in.readBool();
}

void SetAudioInputBusActiveStateRequest::writeTo(base::core::OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    out.writeInt32(_audioInputBusIndex);
    out.writeBool(_activeState);
}

void SetAudioInputBusActiveStateRequest::runOnPluginInstance(PluginInstance& instance)
{
    PluginIOState const* const state = instance.getIOState();
    if (state == nullptr) {
        return;
    }
    // The adapters index their bus tables with it.
    if (_audioInputBusIndex < 0 || static_cast<std::size_t>(_audioInputBusIndex) >= state->getInputBuses().size()) {
        instance.logError(String(StringBuilder("Invalid audio input bus index ").append(_audioInputBusIndex)));
        return;
    }
    instance.setAudioInputBusActive(_audioInputBusIndex, _activeState);
}
