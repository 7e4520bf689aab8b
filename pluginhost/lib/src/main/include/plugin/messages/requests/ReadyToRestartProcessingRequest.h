#pragma once

#include "plugin/messages/PluginInstanceRequest.h"

// The engine is ready for the restart the instance asked for: the instance restarts
// and the reply carries what the engine needs to process it again. Its state changes
// are processed after its reply, so what the restart caused follows the reply.
class ReadyToRestartProcessingRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(ReadyToRestartProcessingRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
    bool processesStateChangesBeforeReply() const override { return false; }
    void runOnPluginInstance(PluginInstance& instance) override;
};
