/*
 * Carries a parameter value that changed through undo or redo, with no time attached, to its own
 * listener method, so a listener can tell it from an ordinary parameter update.
 */
#include "plugin/messages/notifications/UpdateParameterValueDueToUndoOrRedoNotification.h"

UpdateParameterValueDueToUndoOrRedoNotification::UpdateParameterValueDueToUndoOrRedoNotification(int32_t parameterIndex,
                                                                                                 double value)
    : ParameterNotification(parameterIndex), _value(value)
{
}

UpdateParameterValueDueToUndoOrRedoNotification::UpdateParameterValueDueToUndoOrRedoNotification(
    base::core::InputStream& in)
    : ParameterNotification(in)
{
    // The base takes its part of the stream before the value is read.
    readFields(in);
}

void UpdateParameterValueDueToUndoOrRedoNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateParameterValueDueToUndoOrRedo(*this);
}
