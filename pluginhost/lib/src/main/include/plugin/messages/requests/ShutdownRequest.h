#pragma once

#include "plugin/messages/PluginHostRequest.h"

// Ends the host: the connection handler unloads, stops its threads and ends the
// process (the engine connection) or ends the main loop (in process). The request
// reader also sees it on its way in and bounds how long it waits for the end.
class ShutdownRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(ShutdownRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    void run(PluginHost& host) override;
};
