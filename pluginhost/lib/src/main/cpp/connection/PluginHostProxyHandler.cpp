/*
 * Collects the host's responses and passes them on in batches through sendResponses(). The handler
 * registers itself with the host when it is built and takes itself out again when it is destroyed.
 * Responses stay in mPendingResponses until a synchronous one arrives or sendPendingResponses() is
 * called.
 */
#include "plugin/connection/PluginHostProxyHandler.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostMessageRegistry.h"
#include "plugin/messages/PluginHostNotification.h"

PluginHostProxyHandler::PluginHostProxyHandler(PluginHost* host) : mHost(host)
{
    host->setHandler(this);
}

PluginHostProxyHandler::~PluginHostProxyHandler()
{
    detachFromHost();
}

void PluginHostProxyHandler::detachFromHost()
{
    // Clears the host's handler only if it is still this one, so a handler set later stays in
    // place.
    if (mHost && mHost->getHandler() == this) {
        mHost->setHandler(nullptr);
    }
}

void PluginHostProxyHandler::queueResponse(base::core::SmartPtr<PluginHostResponse> const& response)
{
    mPendingResponses.push_back(response);
    // A synchronous response takes along what was queued before it, in order: two waiting
    // notifications and then a synchronous one leave as one batch of three.
    if (response->isSynchronous()) {
        sendPendingResponses();
    }
}

void PluginHostProxyHandler::shutdownHost()
{
    mHost->unloadPendingPlugins();
    mHost->setQuit();
}

void PluginHostProxyHandler::removePendingParameterUpdates(int32_t instanceId)
{
    int32_t const updateTypeId = PluginHostMessageRegistry::getNotificationTypeId("UpdateParameterNotification");
    std::erase_if(mPendingResponses, [instanceId, updateTypeId](base::core::SmartPtr<PluginHostResponse> const& response) {
        if (!response->isNotification()) {
            return false;
        }
        auto const& notification = static_cast<PluginHostNotification const&>(*response);
        // An id of 0 matches nothing, so no notification is removed in that case.
        return notification.getPluginInstanceId() == instanceId && notification.getTypeId() == updateTypeId &&
               updateTypeId != 0;
    });
}

void PluginHostProxyHandler::sendPendingResponses()
{
    if (mPendingResponses.empty()) {
        return;
    }
    std::vector<base::core::SmartPtr<PluginHostResponse>> responses;
    // Emptying the queue before sending means that a response queued meanwhile starts a new batch
    // and leaves this vector alone.
    responses.swap(mPendingResponses);
    if (mHost && mHost->isTracing()) {
        base::core::log(base::core::String(), base::core::LogSeverity::Info, [&responses](base::core::StringBuilder& message) {
            message.append("PluginHost: Sending ")
                .append(static_cast<int>(responses.size()))
                .append(responses.size() == 1 ? " response:" : " responses:")
                .append("\n");
            for (base::core::SmartPtr<PluginHostResponse> const& response : responses) {
                message.append("    ").append(response->asString()).append("\n");
            }
        });
    }
    sendResponses(responses);
}
