/*
 * Reports an undoable change made by the plug-in, with its name, its id and the id of the change
 * it started from.
 */
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"

// The new id comes before the one it started from; both are uint32_t, so a swap would compile.
PluginMadeUndoableChangeNotification::PluginMadeUndoableChangeNotification(base::core::String const& changeName,
                                                                           uint32_t changeId, uint32_t fromChangeId)
    : _changeName(changeName), _changeId(changeId), _fromChangeId(fromChangeId)
{
}

PluginMadeUndoableChangeNotification::PluginMadeUndoableChangeNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    readFields(in);
}

void PluginMadeUndoableChangeNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginMadeUndoableChange(*this);
}
