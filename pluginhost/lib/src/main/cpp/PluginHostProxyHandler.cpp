#include "plugin/PluginHostProxyHandler.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginHost.h"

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
    if (mHost && mHost->getHandler() == this) {
        mHost->setHandler(nullptr);
    }
}

void PluginHostProxyHandler::queueResponse(base::core::SmartPtr<PluginHostResponse> const& response)
{
    mPendingResponses.push_back(response);
}

void PluginHostProxyHandler::sendPendingResponses()
{
    if (mPendingResponses.empty()) {
        return;
    }
    std::vector<base::core::SmartPtr<PluginHostResponse>> responses;
    responses.swap(mPendingResponses);
    if (mHost && mHost->isTracing()) {
        base::core::log(base::core::String(), base::core::LogSeverity::Info, [&responses](base::core::StringBuilder& message) {
            message.append("PluginHost: Sending ")
                .append(static_cast<int>(responses.size()))
                .append(responses.size() == 1 ? " response:" : " responses:");
            for (base::core::SmartPtr<PluginHostResponse> const& response : responses) {
                message.append("\n    ").append(response->asString());
            }
        });
    }
    sendResponses(responses);
}
