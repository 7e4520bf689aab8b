#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/messages/PluginInstanceRequest.h"

// The engine's answer to a synchronous notification. It is never run: the request
// reader puts its reply object into the host's synchronous-reply slot and wakes the
// main-thread task that waits for it.
class SynchronousReplyToPluginNotificationRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void run(PluginHost& host) override {}
    virtual base::core::SmartPtr<base::core::Object> getReplyObject() = 0;
};
