#include "plugin/CompositePluginHostRequest.h"

#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"

void CompositePluginHostRequest::perform()
{
    for (base::core::SmartPtr<PluginHostRequest> const& request : mRequests) {
        PluginHostProxyHandler* handler = request->getHandler();
        PluginHost* host = handler != nullptr ? handler->getPluginHost() : PluginHost::getInstance();
        host->runRequest(*request);
    }
}
