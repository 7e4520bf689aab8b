#include "plugin/messages/notifications/HasGainAdjustmentMeteringNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

HasGainAdjustmentMeteringNotification::HasGainAdjustmentMeteringNotification(bool hasMetering)
    : _hasMetering(hasMetering)
{
}

HasGainAdjustmentMeteringNotification::HasGainAdjustmentMeteringNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _hasMetering(in.readBool())
{
}

void HasGainAdjustmentMeteringNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_hasMetering);
}

void HasGainAdjustmentMeteringNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onHasGainAdjustmentMetering(*this);
}
