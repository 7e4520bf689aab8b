/*
 * Has the instance fetch its mini curve display data.
 */
#include "plugin/messages/requests/MiniCurveDisplayFetchDataRequest.h"

#include "plugin/instance/PluginInstance.h"

void MiniCurveDisplayFetchDataRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.fetchMiniCurveDisplayData();
}
