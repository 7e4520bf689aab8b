#include "plugin/messages/notifications/BeginOrEndEditParameterNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

BeginOrEndEditParameterNotification::BeginOrEndEditParameterNotification(int32_t parameterIndex, bool isBegin,
                                                                         int64_t time)
    : ParameterNotification(parameterIndex), _isBegin(isBegin), _time(time)
{
}

BeginOrEndEditParameterNotification::BeginOrEndEditParameterNotification(base::core::InputStream& in)
    : ParameterNotification(in), _isBegin(in.readBool()), _time(in.readInt64())
{
}

void BeginOrEndEditParameterNotification::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterNotification::appendArguments(builder);
    builder.appendArgument("_isBegin", _isBegin);
    builder.appendArgument("_time", static_cast<long long>(_time));
}

void BeginOrEndEditParameterNotification::writeTo(base::core::OutputStream& out) const
{
    ParameterNotification::writeTo(out);
    out.writeBool(_isBegin);
    out.writeInt64(_time);
}

void BeginOrEndEditParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onBeginOrEndEditParameter(*this);
}
