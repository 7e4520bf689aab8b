#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in asks to be processed (a CLAP process request, or an infinite tail of
// an activated plug-in). A notification despite its name.
class PluginProcessRequest : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginProcessRequest)

public:
    PluginProcessRequest() = default;
    explicit PluginProcessRequest(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginProcessRequest(*this); }
};
