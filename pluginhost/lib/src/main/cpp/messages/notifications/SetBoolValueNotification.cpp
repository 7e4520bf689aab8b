#include "plugin/messages/notifications/SetBoolValueNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

SetBoolValueNotification::SetBoolValueNotification(bool value)
    : _value(value)
{
}

SetBoolValueNotification::SetBoolValueNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _value(in.readBool())
{
}

void SetBoolValueNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_value", _value);
}

void SetBoolValueNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_value);
}
