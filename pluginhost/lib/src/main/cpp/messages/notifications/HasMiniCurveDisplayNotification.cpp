#include "plugin/messages/notifications/HasMiniCurveDisplayNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

HasMiniCurveDisplayNotification::HasMiniCurveDisplayNotification(bool hasDisplay)
    : _hasDisplay(hasDisplay)
{
}

HasMiniCurveDisplayNotification::HasMiniCurveDisplayNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _hasDisplay(in.readBool())
{
}

void HasMiniCurveDisplayNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_hasDisplay);
}

void HasMiniCurveDisplayNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onHasMiniCurveDisplay(*this);
}
