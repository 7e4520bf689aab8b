#include "plugin/messages/notifications/UpdateParameterValueDueToUndoOrRedoNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

UpdateParameterValueDueToUndoOrRedoNotification::UpdateParameterValueDueToUndoOrRedoNotification(int32_t parameterIndex,
                                                                                                 double value)
    : ParameterNotification(parameterIndex), _value(value)
{
}

UpdateParameterValueDueToUndoOrRedoNotification::UpdateParameterValueDueToUndoOrRedoNotification(
    base::core::InputStream& in)
    : ParameterNotification(in), _value(in.readDouble())
{
}

void UpdateParameterValueDueToUndoOrRedoNotification::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterNotification::appendArguments(builder);
    builder.appendArgument("_value", _value);
}

void UpdateParameterValueDueToUndoOrRedoNotification::writeTo(base::core::OutputStream& out) const
{
    ParameterNotification::writeTo(out);
    out.writeDouble(_value);
}

void UpdateParameterValueDueToUndoOrRedoNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateParameterValueDueToUndoOrRedo(*this);
}
