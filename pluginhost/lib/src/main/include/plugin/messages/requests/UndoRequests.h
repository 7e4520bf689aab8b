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

    void applyValue(PluginInstance& instance, int32_t value) override;
};

// The engine's undo context: passed on only to a plug-in that asked for it; the host
// keeps no copy.
class SetUndoNameRequest : public SetPluginStringValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetUndoNameRequest)

public:
    using SetPluginStringValueRequest::SetPluginStringValueRequest;
    void applyValue(PluginInstance& instance, base::core::String const& value) override;
};

class SetCanUndoRequest : public SetPluginBoolValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetCanUndoRequest)

public:
    using SetPluginBoolValueRequest::SetPluginBoolValueRequest;
    void applyValue(PluginInstance& instance, bool value) override;
};

class SetRedoNameRequest : public SetPluginStringValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetRedoNameRequest)

public:
    using SetPluginStringValueRequest::SetPluginStringValueRequest;
    void applyValue(PluginInstance& instance, base::core::String const& value) override;
};

class SetCanRedoRequest : public SetPluginBoolValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetCanRedoRequest)

public:
    using SetPluginBoolValueRequest::SetPluginBoolValueRequest;
    void applyValue(PluginInstance& instance, bool value) override;
};
