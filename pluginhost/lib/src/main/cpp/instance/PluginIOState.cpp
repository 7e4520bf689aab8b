#include "plugin/PluginIOState.h"

#include "plugin/PluginAudioContext.h"

PluginIOState::~PluginIOState() = default;

void PluginIOState::setAudioContext(base::core::SmartPtr<PluginAudioContext> const& context)
{
    mAudioContext = context;
}
