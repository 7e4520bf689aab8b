#pragma once

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/SetBoolValueNotification.h"

// The plug-in wants (true) or no longer wants (false) the host's undo context: the
// can-undo and can-redo states and the names of the next undo and redo steps.
class SetWantsUndoContextUpdatesNotification : public SetBoolValueNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(SetWantsUndoContextUpdatesNotification)

public:
    explicit SetWantsUndoContextUpdatesNotification(bool value) : SetBoolValueNotification(value) {}
    explicit SetWantsUndoContextUpdatesNotification(base::core::InputStream& in) : SetBoolValueNotification(in)
    {
        readFields(in);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onSetWantsUndoContextUpdates(*this); }
};
