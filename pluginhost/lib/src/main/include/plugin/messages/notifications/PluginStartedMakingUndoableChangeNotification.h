#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// An undoable change of the plug-in began. Queued at once: it announces what the
// state changes pending at that moment belong to.
class PluginStartedMakingUndoableChangeNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginStartedMakingUndoableChangeNotification)

public:
    PluginStartedMakingUndoableChangeNotification() = default;
    explicit PluginStartedMakingUndoableChangeNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
    void dispatchTo(PluginHostNotificationListener& listener) override { listener.onPluginStartedMakingUndoableChange(*this); }
};
