#pragma once

#include <vector>

#include "base/core/SmartPtr.h"
#include "plugin/host/PluginHostAction.h"
#include "plugin/messages/PluginHostRequest.h"

// The requests of one received batch, run back to back in one action and so in one
// host event: their responses leave as one batch. Deferred like any other action,
// whatever requests it holds.
class CompositePluginHostRequest : public PluginHostAction {
public:
    explicit CompositePluginHostRequest(std::vector<base::core::SmartPtr<PluginHostRequest>> const& requests)
        : mRequests(requests)
    {
    }

    void perform() override;

    std::vector<base::core::SmartPtr<PluginHostRequest>> const& getRequests() const { return mRequests; }

private:
    std::vector<base::core::SmartPtr<PluginHostRequest>> mRequests;
};
