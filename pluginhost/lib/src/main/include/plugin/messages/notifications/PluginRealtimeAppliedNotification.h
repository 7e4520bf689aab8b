#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The real-time mode the engine asked for was already in effect.
class PluginRealtimeAppliedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginRealtimeAppliedNotification)

public:
    PluginRealtimeAppliedNotification() = default;
    explicit PluginRealtimeAppliedNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginRealtimeApplied(*this); }
};
