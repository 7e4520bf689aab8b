#include "plugin/messages/notifications/SetInt32ValueNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

SetInt32ValueNotification::SetInt32ValueNotification(int32_t value)
    : _value(value)
{
}

SetInt32ValueNotification::SetInt32ValueNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _value(in.readInt32())
{
}

void SetInt32ValueNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_value", _value);
}

void SetInt32ValueNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_value);
}
