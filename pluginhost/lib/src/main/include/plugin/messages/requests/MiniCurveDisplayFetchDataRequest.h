#pragma once

#include "plugin/messages/PluginInstanceRequest.h"

// Asks an instance for its mini-curve display data; a plug-in that has such a
// display answers with a notification of its own, never with a reply.
class MiniCurveDisplayFetchDataRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(MiniCurveDisplayFetchDataRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void runOnPluginInstance(PluginInstance& instance) override;
};
