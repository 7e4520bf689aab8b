#pragma once

#include "plugin/messages/PluginHostRequest.h"

// The engine's liveness check, answered with an empty reply. Alone in its batch it
// runs even while another action runs on the main thread (nested in it), so a host
// busy inside a plug-in's modal loop still answers.
class CheckIsRespondingRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(CheckIsRespondingRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    void run(PluginHost& host) override { replyVoid(); }
};
