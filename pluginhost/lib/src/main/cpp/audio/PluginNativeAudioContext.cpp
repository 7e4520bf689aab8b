/*
 * Ties a native context to the audio context of its PluginIOState, if that state has one.
 */
#include "plugin/audio/PluginNativeAudioContext.h"

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/instance/PluginIOState.h"

PluginNativeAudioContext::PluginNativeAudioContext(PluginIOState& state)
    : mState(state), mAudioContext(state.getAudioContext())
{
    if (mAudioContext != nullptr) {
        mAudioContext->setNativeContext(this);
    }
}
