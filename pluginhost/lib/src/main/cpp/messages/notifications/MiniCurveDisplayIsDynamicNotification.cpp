#include "plugin/messages/notifications/MiniCurveDisplayIsDynamicNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

MiniCurveDisplayIsDynamicNotification::MiniCurveDisplayIsDynamicNotification(bool isDynamic)
    : _isDynamic(isDynamic)
{
}

MiniCurveDisplayIsDynamicNotification::MiniCurveDisplayIsDynamicNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _isDynamic(in.readBool())
{
}

void MiniCurveDisplayIsDynamicNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_isDynamic);
}

void MiniCurveDisplayIsDynamicNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onMiniCurveDisplayIsDynamic(*this);
}
