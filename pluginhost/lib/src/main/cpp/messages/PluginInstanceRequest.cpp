/*
 * Looks up the plug-in instance by id and runs the request on it, with the plug-in's state changes
 * processed before and after. aboutToReply() can process them once more just before a reply is
 * queued, so that their effects come ahead of the answer.
 */
#include "plugin/messages/PluginInstanceRequest.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

void PluginInstanceRequest::run(PluginHost& host)
{
    // A negative or huge id is never used as an index; the engine learns of it when
    // it waits for an answer.
    PluginInstance* found = isValidPluginInstanceId(_pluginInstanceId) ? host.getPluginInstance(_pluginInstanceId) : nullptr;
    if (found == nullptr) {
        base::core::log(String(), base::core::LogSeverity::Error,
                        String(StringBuilder("No plugin instance found with id ").append(_pluginInstanceId)));
        if (!isValidPluginInstanceId(_pluginInstanceId) && expectsReply()) {
            replyWithError(String(StringBuilder("Invalid plugin instance id: ").append(_pluginInstanceId)));
        }
        return;
    }
    // Holds a reference, so the instance stays alive until the run and the processing after it are
    // done.
    SmartPtr<PluginInstance> instance(found);
    // A destroy request skips the processing on both sides, as the instance is not to be used
    // after it.
    if (isDestroyRequest()) {
        runOnPluginInstance(*instance);
        return;
    }
    instance->processPluginStateChanges();
    runOnPluginInstance(*instance);
    instance->processPluginStateChanges();
}

void PluginInstanceRequest::aboutToReply()
{
    if (isDestroyRequest() || !isValidPluginInstanceId(_pluginInstanceId) || getHandler() == nullptr) {
        return;
    }
    PluginInstance* instance = getHandler()->getPluginHost()->getPluginInstance(_pluginInstanceId);
    // A reply made while state changes are being processed must not start that processing again
    // from within.
    if (instance == nullptr || instance->isProcessingStateChanges()) {
        return;
    }
    if (processesStateChangesBeforeReply()) {
        instance->processPluginStateChanges();
    }
}
