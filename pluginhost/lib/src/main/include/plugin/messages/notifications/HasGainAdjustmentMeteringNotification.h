/*
 * Reports a single yes-or-no capability of the plug-in, which a listener reads through
 * hasMetering() once the message is dispatched to it.
 */
#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// Whether the plug-in offers gain-adjustment metering. Not printed.
class HasGainAdjustmentMeteringNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(HasGainAdjustmentMeteringNotification)

public:
    explicit HasGainAdjustmentMeteringNotification(bool hasMetering);
    explicit HasGainAdjustmentMeteringNotification(base::core::InputStream& in);

    // The NotPrinted form belongs to this field's entry, so a field added here needs its own.
    void fields(MessageFields& f) override { f("_hasMetering", _hasMetering, FieldForm::NotPrinted); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool hasMetering() const { return _hasMetering; }

private:
    bool _hasMetering;
};
