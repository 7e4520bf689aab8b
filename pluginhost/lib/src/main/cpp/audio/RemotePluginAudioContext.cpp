/*
 * Forwards audio calls directly to a PluginInstance, which is held by reference and so must
 * outlive the context. Starting and stopping return 0, process returns the instance's own result,
 * and its last flag is ignored.
 */
#include "plugin/audio/RemotePluginAudioContext.h"

#include "plugin/instance/PluginInstance.h"

RemotePluginAudioContext::RemotePluginAudioContext(PluginInstance& instance, PluginIOState& state)
    : PluginAudioContext(instance.getMaxBlockSize(), state), mInstance(instance)
{
}

int32_t RemotePluginAudioContext::startProcessing()
{
    mInstance.startProcessingFromAudioThread();
    return 0;
}

int32_t RemotePluginAudioContext::process(int32_t frames, bool flag1, bool)
{
    return mInstance.processAudio(frames, flag1);
}

int32_t RemotePluginAudioContext::stopProcessing()
{
    mInstance.stopProcessingFromAudioThread();
    return 0;
}

void RemotePluginAudioContext::clearBuffers()
{
    mInstance.resetFromAudioThread();
}
