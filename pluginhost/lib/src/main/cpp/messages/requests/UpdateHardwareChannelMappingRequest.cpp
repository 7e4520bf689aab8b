/*
 * Hands the left and right input assignment to the instance unchanged, with no checks here.
 */
#include "plugin/messages/requests/UpdateHardwareChannelMappingRequest.h"

#include "plugin/instance/PluginInstance.h"

void UpdateHardwareChannelMappingRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.updateHardwareChannelMapping(_inputLeft, _inputRight);
}
