#pragma once

#include "base/core/String.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in broke its format's rules; the reason is the misbehaviour message
// without the log line's prefix.
class PluginMisbehavingNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginMisbehavingNotification)

public:
    explicit PluginMisbehavingNotification(base::core::String const& reason);
    explicit PluginMisbehavingNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override { f("_reason", _reason); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    base::core::String const& getReason() const { return _reason; }

private:
    base::core::String _reason;
};
