/*
 * Carries one flag, set from a bool by the sender or read back from a stream, to whichever
 * listener dispatchTo() is given.
 */
#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The process-wide Caps Lock state changed.
class CapsLockStateChangedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(CapsLockStateChangedNotification)

public:
    explicit CapsLockStateChangedNotification(bool isOn);
    explicit CapsLockStateChangedNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override { f("_isOn", _isOn); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool isOn() const { return _isOn; }

private:
    // Has no default, so each constructor must set it before isOn() is called.
    bool _isOn;
};
