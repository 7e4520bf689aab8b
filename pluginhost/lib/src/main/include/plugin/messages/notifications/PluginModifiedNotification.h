/*
 * Signals a change by its type alone: it holds no data, so a listener learns that something
 * changed but not what.
 */
#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in marked its state as changed.
class PluginModifiedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginModifiedNotification)

public:
    PluginModifiedNotification() = default;
    // With no fields here, the base constructor does all the reading.
    explicit PluginModifiedNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginModified(*this); }
};
