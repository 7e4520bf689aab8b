/*
 * Switches one audio input bus of an instance on or off, after checking the index against the
 * buses in its IO state. With no IO state nothing happens; a bad index, such as 2 for two buses,
 * is logged and dropped.
 */
#include "plugin/messages/requests/SetAudioInputBusActiveStateRequest.h"

#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstance.h"

using base::core::String;
using base::core::StringBuilder;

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
