/*
 * Reports that an instance can restart processing, with its IO state, its realtime change flag
 * and, only if parameters changed, its full state.
 */
#include "plugin/messages/replies/ReadyToRestartProcessingReply.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginInstanceState.h"

ReadyToRestartProcessingReply::ReadyToRestartProcessingReply(PluginInstance& instance, bool parametersChanged)
    : mInstanceId(instance.getInstanceId())
    , mInstanceState(parametersChanged ? new PluginInstanceState(instance) : nullptr)
    , mRealtimeChanged(instance.takeRealtimeChanged())
    , mIOState(instance.getIOState())
{
}

ReadyToRestartProcessingReply::ReadyToRestartProcessingReply(int32_t instanceId, base::core::InputStream& in)
    : mInstanceId(instanceId)
{
    // The flag tells whether a state follows. After false the next value is already the realtime
    // flag.
    if (in.readBool()) {
        mInstanceState = new PluginInstanceState(in);
    }
    mRealtimeChanged = in.readBool();
    mIOState = PluginIOState::read(in);
}

ReadyToRestartProcessingReply::~ReadyToRestartProcessingReply() = default;

void ReadyToRestartProcessingReply::writeTo(base::core::OutputStream& out) const
{
    // The instance id is not written; the reading constructor gets it from its caller.
    out.writeBool(mInstanceState != nullptr);
    if (mInstanceState) {
        mInstanceState->writeTo(out);
    }
    out.writeBool(mRealtimeChanged);
    mIOState->write(out);
}
