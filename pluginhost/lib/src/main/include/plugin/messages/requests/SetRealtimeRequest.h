#pragma once

#include "plugin/messages/PluginHostRequest.h"

// Switches the host's plug-in thread pool between real-time and offline priorities;
// answered with SetRealtimeReply also when the mode does not change.
class SetRealtimeRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetRealtimeRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    void fields(MessageFields& f) override { f("_isRealtime", _isRealtime); }
    void run(PluginHost& host) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;

    bool _isRealtime = false;
};
