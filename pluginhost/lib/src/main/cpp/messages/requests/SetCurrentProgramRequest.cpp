#include "plugin/messages/requests/SetCurrentProgramRequest.h"

#include "plugin/PluginInstance.h"

void SetCurrentProgramRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setCurrentProgram(_programIndex);
}
