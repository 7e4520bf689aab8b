/*
 * Performs the requests it holds one after another, in list order.
 */
#include "plugin/messages/CompositePluginHostRequest.h"

void CompositePluginHostRequest::perform()
{
    for (base::core::SmartPtr<PluginHostRequest> const& request : mRequests) {
        request->perform();
    }
}
