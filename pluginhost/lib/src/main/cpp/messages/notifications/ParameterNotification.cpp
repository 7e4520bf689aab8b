#include "plugin/messages/notifications/ParameterNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

ParameterNotification::ParameterNotification(int32_t parameterIndex)
    : _parameterIndex(parameterIndex)
{
}

ParameterNotification::ParameterNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _parameterIndex(in.readInt32())
{
}

void ParameterNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_parameterIndex", _parameterIndex);
}

void ParameterNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_parameterIndex);
}
