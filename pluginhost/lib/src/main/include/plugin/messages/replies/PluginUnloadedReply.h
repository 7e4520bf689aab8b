#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostReply.h"

// The answer to UnloadPluginRequest. The instance id is printed but not written:
// the engine knows it from its request.
class PluginUnloadedReply : public PluginHostReply {
public:
    explicit PluginUnloadedReply(int32_t instanceId) : _instanceId(instanceId) {}

    char const* getTypeName() const override { return "PluginUnloadedReply"; }
    void fields(MessageFields& f) override { f("_instanceId", _instanceId, FieldForm::NotWritten); }

    int32_t getInstanceId() const { return _instanceId; }

private:
    int32_t _instanceId;
};
