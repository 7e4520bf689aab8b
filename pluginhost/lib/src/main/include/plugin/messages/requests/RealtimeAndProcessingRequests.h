#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/PluginInstanceRequest.h"
#include "plugin/messages/requests/SetPluginBoolValueRequest.h"

class PluginInstanceState;
class PluginIOState;

// Switches the host's plug-in thread pool between real-time and offline priorities;
// answered with SetRealtimeReply also when the mode does not change.
class SetRealtimeRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetRealtimeRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    void appendArguments(base::core::StringBuilder& builder) const override;
    void run(PluginHost& host) override;
    bool expectsReply() const override { return true; }
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;

    bool _isRealtime = false;
};

// Confirms SetRealtimeRequest; nothing follows the reply framing.
class SetRealtimeReply : public PluginHostReply {
public:
    char const* getTypeName() const override { return "SetRealtimeReply"; }
    void writeTo(base::core::OutputStream&) const override {}
};

// Switches one instance's real-time mode (through a processing restart while it is
// active).
class SetPluginRealtimeRequest : public SetPluginBoolValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetPluginRealtimeRequest)

public:
    using SetPluginBoolValueRequest::SetPluginBoolValueRequest;

    void applyValue(PluginInstance& instance, bool value) override;
};

// Switches an audio input bus of a created instance on or off.
class SetAudioInputBusActiveStateRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetAudioInputBusActiveStateRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void appendArguments(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    // Dropped before creation finished, and (logged) for an index that names no
    // input bus of the instance's current layout.
    void runOnPluginInstance(PluginInstance& instance) override;

    int32_t _audioInputBusIndex = 0;
    bool _activeState = false;
};

// The engine is ready for the restart the instance asked for: the instance restarts
// and the reply carries what the engine needs to process it again. Its state changes
// are processed after its reply, so what the restart caused follows the reply.
class ReadyToRestartProcessingRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(ReadyToRestartProcessingRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    bool expectsReply() const override { return true; }
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
    bool processesStateChangesBeforeReply() const override { return false; }
    void runOnPluginInstance(PluginInstance& instance) override;
};

// The answer to ReadyToRestartProcessingRequest: a snapshot when the parameters
// changed, whether the real-time mode changed, and the bus layout now in force.
class ReadyToRestartProcessingReply : public PluginHostReply {
public:
    // Host. Reads and clears the instance's real-time-changed flag.
    ReadyToRestartProcessingReply(PluginInstance& instance, bool parametersChanged);
    // Engine: the wire form; the id comes from the request.
    ReadyToRestartProcessingReply(int32_t instanceId, base::core::InputStream& in);
    ~ReadyToRestartProcessingReply() override;

    char const* getTypeName() const override { return "ReadyToRestartProcessingReply"; }
    // Has-state bool, the snapshot when present, realtime-changed bool, bus layout.
    void writeTo(base::core::OutputStream& out) const override;

    int32_t getInstanceId() const { return mInstanceId; }
    PluginInstanceState* getInstanceState() const { return mInstanceState.get(); }
    bool isRealtimeChanged() const { return mRealtimeChanged; }
    PluginIOState* getIOState() const { return mIOState.get(); }

private:
    int32_t mInstanceId;
    base::core::SmartPtr<PluginInstanceState> mInstanceState; // null: parameters unchanged
    bool mRealtimeChanged = false;
    base::core::SmartPtr<PluginIOState> mIOState;
};
