#include "plugin/messages/requests/MiniCurveDisplayFetchDataRequest.h"

#include "plugin/PluginInstance.h"

void MiniCurveDisplayFetchDataRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.fetchMiniCurveDisplayData();
}
