#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

RequestRestartProcessingNotification::RequestRestartProcessingNotification(bool skipFades)
    : _skipFades(skipFades)
{
}

RequestRestartProcessingNotification::RequestRestartProcessingNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _skipFades(in.readBool())
{
}

void RequestRestartProcessingNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_skipFades", _skipFades);
}

void RequestRestartProcessingNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_skipFades);
}

void RequestRestartProcessingNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onRequestRestartProcessing(*this);
}
