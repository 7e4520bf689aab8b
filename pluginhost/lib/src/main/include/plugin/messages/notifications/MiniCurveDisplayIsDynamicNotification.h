#pragma once

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// Whether the curves change continuously and must be fetched again while shown. Not
// printed.
class MiniCurveDisplayIsDynamicNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(MiniCurveDisplayIsDynamicNotification)

public:
    explicit MiniCurveDisplayIsDynamicNotification(bool isDynamic);
    explicit MiniCurveDisplayIsDynamicNotification(base::core::InputStream& in);

    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool isDynamic() const { return _isDynamic; }

private:
    bool _isDynamic;
};
