/*
 * Tells the instance whether its mini curve display is being observed.
 */
#include "plugin/messages/requests/MiniCurveDisplayIsObservedRequest.h"

#include "plugin/instance/PluginInstance.h"

void MiniCurveDisplayIsObservedRequest::applyValue(PluginInstance& instance, bool value)
{
    instance.setMiniCurveDisplayIsObserved(value);
}
