#pragma once

#include "plugin/messages/AbstractDestroyPluginRequest.h"

// Ends an instance and confirms with PluginUnloadedReply.
class UnloadPluginRequest : public AbstractDestroyPluginRequest {
    PLUGIN_HOST_REQUEST_TYPE(UnloadPluginRequest)

public:
    using AbstractDestroyPluginRequest::AbstractDestroyPluginRequest;

    void runOnPluginInstance(PluginInstance& instance) override;
    // The engine knows the instance id from its own request; nothing is read.
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
};
