#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in asks the engine to undo its last change.
class RequestUndoNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(RequestUndoNotification)

public:
    RequestUndoNotification() = default;
    explicit RequestUndoNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onRequestUndo(*this); }
};
