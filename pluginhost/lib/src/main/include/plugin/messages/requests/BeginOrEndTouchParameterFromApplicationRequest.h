#pragma once

#include "plugin/messages/requests/PluginParameterRequest.h"

// The user began or ended a gesture on a parameter in the workstation: an edit of the
// instance's undo history. Does nothing for an instance without one.
class BeginOrEndTouchParameterFromApplicationRequest : public PluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(BeginOrEndTouchParameterFromApplicationRequest)

public:
    using PluginParameterRequest::PluginParameterRequest;

    void fields(MessageFields& f) override
    {
        PluginParameterRequest::fields(f);
        f("_isBegin", _isBegin);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    bool isBegin() const { return _isBegin; }
    void setIsBegin(bool isBegin) { _isBegin = isBegin; }

private:
    bool _isBegin = false;
};
