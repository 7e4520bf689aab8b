#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/SetInt32ValueNotification.h"

// The instance's channel access flags changed. Bit value 2: the plug-in takes the
// channel's parameter values, so the engine sends them; the adapters set the other
// bits, and the whole value passes unchanged.
class SetChannelAccessFlagsNotification : public SetInt32ValueNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(SetChannelAccessFlagsNotification)

public:
    explicit SetChannelAccessFlagsNotification(int32_t value) : SetInt32ValueNotification(value) {}
    explicit SetChannelAccessFlagsNotification(base::core::InputStream& in) : SetInt32ValueNotification(in)
    {
        readFields(in);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onSetChannelAccessFlags(*this); }
};
