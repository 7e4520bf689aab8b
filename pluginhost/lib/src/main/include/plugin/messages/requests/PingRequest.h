#pragma once

#include "plugin/messages/PluginHostRequest.h"

// Answered with an empty reply. Waits its turn like any other action; the engine
// sends it at once with what it had deferred.
class PingRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(PingRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    void run(PluginHost& host) override { replyVoid(); }
};
