/*
 * Forwards the program index to the instance without a range check here.
 */
#include "plugin/messages/requests/SetCurrentProgramRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetCurrentProgramRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setCurrentProgram(_programIndex);
}
