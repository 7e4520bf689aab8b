#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/PluginHostRequest.h"

class PluginInstance;

// Brings an instance into existence: starts the remote audio thread the engine
// names, loads or reuses the library, creates, initialises and activates the
// instance, binds it to the connection, answers with CreatePluginInstanceReply and
// only then lets the instance send its initial notifications. A failure once the
// instance exists destroys it again and answers with an error reply.
// Not an instance request: no instance exists when it runs.
class CreatePluginInstanceRequest : public PluginHostRequest {
    PLUGIN_HOST_REQUEST_TYPE(CreatePluginInstanceRequest)

public:
    using PluginHostRequest::PluginHostRequest;

    // Printed in an order of its own: location, preset, plug-in id, undo file, undo
    // state (unsigned), flag.
    void appendArguments(base::core::StringBuilder& builder) const override;
    void fields(MessageFields& f) override
    {
        f("_pluginInstanceId", _pluginInstanceId);
        f("_pluginApiType", _pluginApiType);
        f("_pluginLocation", _pluginLocation);
        f("_pluginId", _pluginId);
        f("_presetName", _presetName);
        f("_undoHistoryFilePath", _undoHistoryFilePath);
        f("_undoStateId", _undoStateId);
        f("_isUndoStateMoreRecentThanSavedState", _isUndoStateMoreRecentThanSavedState);
        f("_sampleRate", _sampleRate);
        f("_maxBlockSize", _maxBlockSize);
        f("_realtime", _realtime);
        f("_adapterValue", _adapterValue);
        f("_adapterText1", _adapterText1);
        f("_adapterText2", _adapterText2);
        f("_audioThreadIndex", _audioThreadIndex);
    }
    bool isForPluginInstance(int32_t instanceId) const override { return instanceId == _pluginInstanceId; }
    void run(PluginHost& host) override;
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;

    int32_t _pluginInstanceId = -7;
    uint8_t _pluginApiType = 0;
    base::core::String _pluginLocation;
    base::core::String _pluginId;
    base::core::String _presetName;
    base::core::String _undoHistoryFilePath;
    uint32_t _undoStateId = 0;
    bool _isUndoStateMoreRecentThanSavedState = false;
    int32_t _sampleRate = 0;
    int32_t _maxBlockSize = 0;
    bool _realtime = false;
    int32_t _adapterValue = 0;
    base::core::String _adapterText1;
    base::core::String _adapterText2;
    int32_t _audioThreadIndex = -1;

private:
    // Steps after the instance exists; false when it failed and was destroyed again.
    bool loadInitialState(PluginHost& host, PluginInstance& instance, bool restored);
    bool bindAndReply(PluginHost& host, PluginInstance& instance, PluginHostProxyHandler& handler, bool restored);
    // The error reply for a failure after creation, then the instance goes.
    void failCreatedInstance(PluginHost& host, PluginInstance& instance, char const* context,
                             base::core::String const& message);
};
