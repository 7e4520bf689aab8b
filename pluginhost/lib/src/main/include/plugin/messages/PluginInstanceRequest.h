#pragma once

#include <cstdint>

#include "plugin/host/PluginObjectRegistry.h"
#include "plugin/messages/PluginHostRequest.h"

class PluginInstance;

// A request addressed to one hosted instance by its id. Runs on the main thread:
// looks the instance up, processes its pending state changes, does its own work and
// processes them again, so that notifications caused before the request go out
// ahead of what the request queues and those it caused right after.
class PluginInstanceRequest : public PluginHostRequest {
public:
    // Ids are indexes of the instance registry: one that is negative or beyond what
    // the registry can hold never names an instance.
    static bool isValidPluginInstanceId(int32_t instanceId)
    {
        return instanceId >= 0 && instanceId <= PluginObjectRegistry<PluginInstance>::MAX_ID;
    }

    using PluginHostRequest::PluginHostRequest;

    void fields(MessageFields& f) override { f("_pluginInstanceId", _pluginInstanceId); }
    bool isForPluginInstance(int32_t instanceId) const override { return instanceId == _pluginInstanceId; }
    void run(PluginHost& host) override;
    // Processes the instance's pending state changes, so that the notifications
    // they cause precede the reply.
    void aboutToReply() override;

    virtual bool isDestroyRequest() const { return false; }
    virtual bool processesStateChangesBeforeReply() const { return true; }
    virtual void runOnPluginInstance(PluginInstance& instance) = 0;

    int32_t getPluginInstanceId() const { return _pluginInstanceId; }
    void setPluginInstanceId(int32_t instanceId) { _pluginInstanceId = instanceId; }

protected:
    int32_t _pluginInstanceId = -7; // -7 until read or set
};
