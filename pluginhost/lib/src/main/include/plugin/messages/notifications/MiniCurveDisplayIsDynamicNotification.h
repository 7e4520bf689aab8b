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

    void fields(MessageFields& f) override { f("_isDynamic", _isDynamic, FieldForm::NotPrinted); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool isDynamic() const { return _isDynamic; }

private:
    bool _isDynamic;
};
