#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// What TransportActionRequest asks the engine to do.
enum class TransportActionRequestType : int32_t {
    StartPlayback = 0,
    Stop = 1,
    ContinuePlayback = 2,
    Pause = 3,
    TogglePlayback = 4,
    ToggleLooping = 5,
    LoopingOn = 6,
    LoopingOff = 7,
    RecordingOn = 8,
    RecordingOff = 9,
    ToggleRecording = 10,
};

// The plug-in asks the engine for a transport action. A notification despite its
// name; any int32 passes, the engine decides what to do with unknown actions.
class TransportActionRequest : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(TransportActionRequest)

public:
    explicit TransportActionRequest(TransportActionRequestType action);
    explicit TransportActionRequest(base::core::InputStream& in);

    void fields(MessageFields& f) override { f("(int)_action", _action); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getAction() const { return _action; }

private:
    int32_t _action;
};
