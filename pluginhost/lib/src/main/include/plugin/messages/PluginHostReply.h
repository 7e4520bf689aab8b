#pragma once

#include "base/core/SmartPtr.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/PluginHostResponse.h"

// The answer to one request that expects a reply. On the wire it is framed by the
// request id of its request and a bool that is true unless it is an error.
class PluginHostReply : public PluginHostResponse {
public:
    bool isNotification() const override { return false; }
    // The fields that travel.
    void writeTo(base::core::OutputStream& out) const override { writeFields(out); }
    // " to request " and the printed request, once the reply is linked to it.
    void appendSuffix(base::core::StringBuilder& builder) const override;
    virtual bool isError() const { return false; }

    PluginHostRequest* getRequest() const { return mRequest.get(); }
    // Set by the common reply path when the reply is queued.
    void setRequest(PluginHostRequest* request) { mRequest = request; }

private:
    base::core::SmartPtr<PluginHostRequest> mRequest;
};
