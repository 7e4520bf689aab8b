#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in's editor was closed, whether by the user, the engine or the plug-in.
class PluginWindowClosedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginWindowClosedNotification)

public:
    PluginWindowClosedNotification() = default;
    explicit PluginWindowClosedNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginWindowClosed(*this); }
};
