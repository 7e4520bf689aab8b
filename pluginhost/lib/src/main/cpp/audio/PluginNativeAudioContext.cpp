#include "plugin/PluginNativeAudioContext.h"

#include "plugin/PluginAudioContext.h"
#include "plugin/PluginIOState.h"

PluginNativeAudioContext::PluginNativeAudioContext(PluginIOState& state)
    : mState(state), mAudioContext(state.getAudioContext())
{
    if (mAudioContext != nullptr) {
        mAudioContext->setNativeContext(this);
    }
}
