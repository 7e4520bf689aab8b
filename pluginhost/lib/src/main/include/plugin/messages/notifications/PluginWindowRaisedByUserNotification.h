/*
 * Marks a focus change as a bare event without data; dispatchTo() hands the object itself to the
 * listener.
 */
#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The editor window passed from unfocused to focused.
class PluginWindowRaisedByUserNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginWindowRaisedByUserNotification)

public:
    PluginWindowRaisedByUserNotification() = default;
    // Nothing is read beyond what the base takes, as this class declares no fields.
    explicit PluginWindowRaisedByUserNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginWindowRaisedByUser(*this); }
};
