#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The process-wide Caps Lock state changed.
class CapsLockStateChangedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(CapsLockStateChangedNotification)

public:
    explicit CapsLockStateChangedNotification(bool isOn);
    explicit CapsLockStateChangedNotification(base::core::InputStream& in);

    void appendArguments(base::core::StringBuilder& builder) const override;
    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool isOn() const { return _isOn; }

private:
    bool _isOn;
};
