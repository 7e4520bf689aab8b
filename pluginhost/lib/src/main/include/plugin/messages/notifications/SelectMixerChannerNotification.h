#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in asks the engine to select its mixer channel. The class and its type
// name are spelled so, with "Channer", on both ends of the connection.
class SelectMixerChannerNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(SelectMixerChannerNotification)

public:
    SelectMixerChannerNotification() = default;
    explicit SelectMixerChannerNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onSelectMixerChanner(*this); }
};
