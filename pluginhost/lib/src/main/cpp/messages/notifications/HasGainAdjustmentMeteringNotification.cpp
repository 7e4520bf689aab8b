/*
 * Tells the listener whether there is gain adjustment metering.
 */
#include "plugin/messages/notifications/HasGainAdjustmentMeteringNotification.h"

HasGainAdjustmentMeteringNotification::HasGainAdjustmentMeteringNotification(bool hasMetering)
    : _hasMetering(hasMetering)
{
}

HasGainAdjustmentMeteringNotification::HasGainAdjustmentMeteringNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // The flag is read last, when the base is complete and _hasMetering can take the value.
    readFields(in);
}

void HasGainAdjustmentMeteringNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onHasGainAdjustmentMetering(*this);
}
