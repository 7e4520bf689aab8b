/*
 * Carries realtime switches, input bus activation and processing restarts to the host or to one
 * plug-in instance. Where a request reads and writes its own fields, both directions use the same
 * order. On the receiving side, run or runOnPluginInstance applies the request, and the realtime
 * and restart requests queue a reply there. The sender turns that reply back into an object
 * through readReply, so a reply's writeTo and its stream constructor must also match.
 */
#include "plugin/messages/requests/RealtimeAndProcessingRequests.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInstance.h"
#include "plugin/PluginInstanceState.h"
#include "plugin/PluginIOState.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// --- SetRealtimeRequest ------------------------------------------------------------------

void SetRealtimeRequest::appendArguments(StringBuilder& builder) const
{
    builder.appendArgument("_isRealtime", _isRealtime);
}

void SetRealtimeRequest::run(PluginHost& host)
{
    host.setRealtime(_isRealtime);
    queueReply(SmartPtr<PluginHostReply>(new SetRealtimeReply()));
}

void SetRealtimeRequest::readFrom(base::core::InputStream& in)
{
    _isRealtime = in.readBool();
}

void SetRealtimeRequest::writeTo(base::core::OutputStream& out) const
{
    out.writeBool(_isRealtime);
}

SmartPtr<PluginHostReply> SetRealtimeRequest::readReply(base::core::InputStream&)
{
    // Nothing is read from the stream, since this reply carries no data; it only confirms that the
    // host took the value.
    return SmartPtr<PluginHostReply>(new SetRealtimeReply());
}

// --- SetPluginRealtimeRequest ------------------------------------------------------------

void SetPluginRealtimeRequest::applyValue(PluginInstance& instance, bool value)
{
    instance.setRealtime(value);
}

// --- SetAudioInputBusActiveStateRequest --------------------------------------------------

void SetAudioInputBusActiveStateRequest::appendArguments(StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_audioInputBusIndex", _audioInputBusIndex);
    builder.appendArgument("_activeState", _activeState);
}

void SetAudioInputBusActiveStateRequest::readFrom(base::core::InputStream& in)
{
    // The base part comes first, then index and flag, exactly as writeTo puts them; another order
    // would shift every later read.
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
    // Without an IO state there is no bus count to check the index against, so the request is
    // dropped without a log entry.
    PluginIOState const* const state = instance.getIOState();
    if (state == nullptr) {
        return;
    }
    // The adapters index their bus tables with it.
    if (_audioInputBusIndex < 0 || static_cast<std::size_t>(_audioInputBusIndex) >= state->getInputBuses().size()) {
        // With two input buses, 0 and 1 pass, while -1 and 2 end here and leave the buses as they
        // were.
        instance.logError(String(StringBuilder("Invalid audio input bus index ").append(_audioInputBusIndex)));
        return;
    }
    instance.setAudioInputBusActive(_audioInputBusIndex, _activeState);
}

// --- ReadyToRestartProcessingRequest -----------------------------------------------------

SmartPtr<PluginHostReply> ReadyToRestartProcessingRequest::readReply(base::core::InputStream& in)
{
    return SmartPtr<PluginHostReply>(new ReadyToRestartProcessingReply(_pluginInstanceId, in));
}

void ReadyToRestartProcessingRequest::runOnPluginInstance(PluginInstance& instance)
{
    bool parametersChanged = false;
    instance.readyToRestartProcessing(parametersChanged);
    queueReply(SmartPtr<PluginHostReply>(new ReadyToRestartProcessingReply(instance, parametersChanged)));
}

// Takes a full state snapshot only if parameters changed; otherwise the state stays null and
// writeTo sends just a false flag for it.
ReadyToRestartProcessingReply::ReadyToRestartProcessingReply(PluginInstance& instance, bool parametersChanged)
    : mInstanceId(instance.getInstanceId())
    , mInstanceState(parametersChanged ? new PluginInstanceState(instance) : nullptr)
    , mRealtimeChanged(instance.takeRealtimeChanged())
    , mIOState(instance.getIOState())
{
}

// Reads what writeTo wrote: a flag, the state if that flag is true, the realtime flag, then the IO
// state. The instance id isn't in the stream, so the caller passes it in from the request.
ReadyToRestartProcessingReply::ReadyToRestartProcessingReply(int32_t instanceId, base::core::InputStream& in)
    : mInstanceId(instanceId)
{
    if (in.readBool()) {
        mInstanceState = new PluginInstanceState(in);
    }
    mRealtimeChanged = in.readBool();
    mIOState = PluginIOState::read(in);
}

ReadyToRestartProcessingReply::~ReadyToRestartProcessingReply() = default;

void ReadyToRestartProcessingReply::writeTo(base::core::OutputStream& out) const
{
    // The flag tells the reader whether a state follows; without it, the reader could not tell
    // state data from the realtime flag.
    out.writeBool(mInstanceState != nullptr);
    if (mInstanceState) {
        mInstanceState->writeTo(out);
    }
    out.writeBool(mRealtimeChanged);
    mIOState->write(out);
}
