#pragma once

#include <cstdint>

#include "plugin/messages/PluginInstanceRequest.h"

// Selects a program of the plug-in; the format decides what an index out of range does.
class SetCurrentProgramRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetCurrentProgramRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void fields(MessageFields& f) override
    {
        PluginInstanceRequest::fields(f);
        f("_programIndex", _programIndex);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    int32_t getProgramIndex() const { return _programIndex; }
    void setProgramIndex(int32_t programIndex) { _programIndex = programIndex; }

private:
    int32_t _programIndex = 0;
};
