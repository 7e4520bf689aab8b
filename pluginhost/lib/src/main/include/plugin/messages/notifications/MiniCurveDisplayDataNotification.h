#pragma once

#include <vector>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/MiniCurveDisplayCurve.h"

// The curves of the plug-in's mini curve display. Not printed.
class MiniCurveDisplayDataNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(MiniCurveDisplayDataNotification)

public:
    explicit MiniCurveDisplayDataNotification(std::vector<MiniCurveDisplayCurve> curves);
    // A negative curve or value count is refused with base::core::IOException.
    explicit MiniCurveDisplayDataNotification(base::core::InputStream& in);

    // int32 curve count, then per curve: int32 kind, int32 value count, int16 values.
    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    std::vector<MiniCurveDisplayCurve> const& getCurves() const { return mCurves; }

private:
    std::vector<MiniCurveDisplayCurve> mCurves;
};
