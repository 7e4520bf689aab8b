#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/requests/SetPluginBoolValueRequest.h"
#include "plugin/messages/requests/SetPluginIntValueRequest.h"
#include "plugin/messages/requests/SetPluginStringValueRequest.h"

// Moves an instance to a state of its undo history (the value is the state id, all 32
// bits). Answered with a void reply once the restore was done or accepted (it waits
// for an undoable change being made), else with the instance's error text.
class RestorePluginUndoStateRequest : public SetPluginIntValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(RestorePluginUndoStateRequest)

public:
    using SetPluginIntValueRequest::SetPluginIntValueRequest;

    bool expectsReply() const override { return true; }
    void applyValue(PluginInstance& instance, int32_t value) override;
};

// The engine's undo context: passed on only to a plug-in that asked for it; the host
// keeps no copy.
#define UNDO_CONTEXT_REQUEST(Class, Base, Argument)                                                            \
    class Class : public Base {                                                                                \
        PLUGIN_HOST_REQUEST_TYPE(Class)                                                                        \
                                                                                                               \
    public:                                                                                                    \
        using Base::Base;                                                                                      \
        void applyValue(PluginInstance& instance, Argument value) override;                                   \
    };

UNDO_CONTEXT_REQUEST(SetUndoNameRequest, SetPluginStringValueRequest, base::core::String const&)
UNDO_CONTEXT_REQUEST(SetCanUndoRequest, SetPluginBoolValueRequest, bool)
UNDO_CONTEXT_REQUEST(SetRedoNameRequest, SetPluginStringValueRequest, base::core::String const&)
UNDO_CONTEXT_REQUEST(SetCanRedoRequest, SetPluginBoolValueRequest, bool)

#undef UNDO_CONTEXT_REQUEST
