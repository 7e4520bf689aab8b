#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in asks the engine to redo its last undone change.
class RequestRedoNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(RequestRedoNotification)

public:
    RequestRedoNotification() = default;
    explicit RequestRedoNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onRequestRedo(*this); }
};
