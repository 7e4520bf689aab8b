/*
 * Looks up the parameter by id and hands it to the derived request's runOnParameter.
 */
#include "plugin/messages/requests/PluginParameterRequest.h"

#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

void ExistingPluginParameterRequest::runOnPluginInstance(PluginInstance& instance)
{
    // Held: the plug-in asked about it may announce a new list meanwhile.
    SmartPtr<PluginParameterInfo> const parameter(instance.findParameterById(_paramId));
    // An unknown id is answered with an error only when a reply is expected; otherwise the request
    // is dropped silently.
    if (parameter) {
        runOnParameter(instance, *parameter);
    } else if (expectsReply()) {
        replyWithError(String(StringBuilder("Invalid parameter id ").append(_paramId)));
    }
}
