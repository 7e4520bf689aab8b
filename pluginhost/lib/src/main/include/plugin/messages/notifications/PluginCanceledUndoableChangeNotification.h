#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The undoable change that began ended without a new undo state (or gave way to a
// restore the engine asked for meanwhile).
class PluginCanceledUndoableChangeNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginCanceledUndoableChangeNotification)

public:
    PluginCanceledUndoableChangeNotification() = default;
    explicit PluginCanceledUndoableChangeNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginCanceledUndoableChange(*this); }
};
