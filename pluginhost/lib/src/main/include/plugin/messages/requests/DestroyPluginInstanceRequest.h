/*
 * Passes the instance it runs on to the inherited destroyInstance and adds no fields or steps of
 * its own.
 */
#pragma once

#include "plugin/messages/AbstractDestroyPluginRequest.h"

// Ends an instance; answers nothing.
class DestroyPluginInstanceRequest : public AbstractDestroyPluginRequest {
    PLUGIN_HOST_REQUEST_TYPE(DestroyPluginInstanceRequest)

public:
    using AbstractDestroyPluginRequest::AbstractDestroyPluginRequest;

    void runOnPluginInstance(PluginInstance& instance) override { destroyInstance(instance); }
};
