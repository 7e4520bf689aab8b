#pragma once

#include "plugin/messages/PluginInstanceRequest.h"

// The requests that end an instance. They tell the connection first, run on the
// instance without processing its state changes, and leave at once on the engine
// side, in a batch of their own.
class AbstractDestroyPluginRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void run(PluginHost& host) override;
    bool isDestroyRequest() const override { return true; }

protected:
    // Both requests begin so.
    static void destroyInstance(PluginInstance& instance);
};
