#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The engine must stop processing the instance and answer with
// ReadyToRestartProcessingRequest. Fades are skipped when the restart only applies a
// new real-time mode.
class RequestRestartProcessingNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(RequestRestartProcessingNotification)

public:
    explicit RequestRestartProcessingNotification(bool skipFades);
    explicit RequestRestartProcessingNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override { f("_skipFades", _skipFades); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool skipFades() const { return _skipFades; }

private:
    bool _skipFades;
};
