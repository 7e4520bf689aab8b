#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

BeginOrEndEditHostParameterNotification::BeginOrEndEditHostParameterNotification(int32_t hostParameterId, bool isBegin,
                                                                                 int64_t time)
    : HostParameterNotification(hostParameterId), _isBegin(isBegin), _time(time)
{
}

BeginOrEndEditHostParameterNotification::BeginOrEndEditHostParameterNotification(base::core::InputStream& in)
    : HostParameterNotification(in), _isBegin(in.readBool()), _time(in.readInt64())
{
}

void BeginOrEndEditHostParameterNotification::appendArguments(base::core::StringBuilder& builder) const
{
    HostParameterNotification::appendArguments(builder);
    builder.appendArgument("_isBegin", _isBegin);
    builder.appendArgument("_time", static_cast<long long>(_time));
}

void BeginOrEndEditHostParameterNotification::writeTo(base::core::OutputStream& out) const
{
    HostParameterNotification::writeTo(out);
    out.writeBool(_isBegin);
    out.writeInt64(_time);
}

void BeginOrEndEditHostParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onBeginOrEndEditHostParameter(*this);
}
