#include "plugin/messages/notifications/UpdateHostParameterNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

UpdateHostParameterNotification::UpdateHostParameterNotification(int32_t hostParameterId, double parameterValue,
                                                                 int64_t time)
    : HostParameterNotification(hostParameterId), _parameterValue(parameterValue), _time(time)
{
}

UpdateHostParameterNotification::UpdateHostParameterNotification(base::core::InputStream& in)
    : HostParameterNotification(in), _parameterValue(in.readDouble()), _time(in.readInt64())
{
}

void UpdateHostParameterNotification::appendArguments(base::core::StringBuilder& builder) const
{
    HostParameterNotification::appendArguments(builder);
    builder.appendArgument("_parameterValue", _parameterValue);
    builder.appendArgument("_time", static_cast<long long>(_time));
}

void UpdateHostParameterNotification::writeTo(base::core::OutputStream& out) const
{
    HostParameterNotification::writeTo(out);
    out.writeDouble(_parameterValue);
    out.writeInt64(_time);
}

void UpdateHostParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateHostParameter(*this);
}
