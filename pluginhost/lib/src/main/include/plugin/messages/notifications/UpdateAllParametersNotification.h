#pragma once

#include "base/core/SmartPtr.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// Every parameter value must be read again after a bulk change: the whole instance
// snapshot, which supersedes the single updates still queued for the instance. Not
// printed.
class UpdateAllParametersNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(UpdateAllParametersNotification)

public:
    // The snapshot is the notification's own from here on; never null.
    explicit UpdateAllParametersNotification(base::core::SmartPtr<PluginInstanceState> const& state);
    explicit UpdateAllParametersNotification(base::core::InputStream& in);

    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    PluginInstanceState const& getState() const { return *mState; }

private:
    base::core::SmartPtr<PluginInstanceState> mState;
};
