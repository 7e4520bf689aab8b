#include "plugin/messages/notifications/PluginMisbehavingNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

PluginMisbehavingNotification::PluginMisbehavingNotification(base::core::String const& reason)
    : _reason(reason)
{
}

PluginMisbehavingNotification::PluginMisbehavingNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _reason(in.readBinaryString())
{
}

void PluginMisbehavingNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_reason", _reason);
}

void PluginMisbehavingNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBinaryString(_reason);
}

void PluginMisbehavingNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginMisbehaving(*this);
}
