#include "plugin/messages/notifications/UpdateParameterNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

UpdateParameterNotification::UpdateParameterNotification(int32_t parameterIndex, double parameterValue, int64_t time)
    : ParameterNotification(parameterIndex), _parameterValue(parameterValue), _time(time)
{
}

UpdateParameterNotification::UpdateParameterNotification(base::core::InputStream& in)
    : ParameterNotification(in), _parameterValue(in.readDouble()), _time(in.readInt64())
{
}

void UpdateParameterNotification::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterNotification::appendArguments(builder);
    builder.appendArgument("_parameterValue", _parameterValue);
    builder.appendArgument("_time", static_cast<long long>(_time));
}

void UpdateParameterNotification::writeTo(base::core::OutputStream& out) const
{
    ParameterNotification::writeTo(out);
    out.writeDouble(_parameterValue);
    out.writeInt64(_time);
}

void UpdateParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateParameter(*this);
}
