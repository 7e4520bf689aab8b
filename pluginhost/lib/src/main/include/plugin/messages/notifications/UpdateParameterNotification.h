#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/ParameterNotification.h"

// The plug-in reported a new normalized value of a parameter; the time is the
// monotonic clock in nanoseconds. A later UpdateAllParametersNotification of the same
// instance removes the pending ones from the queue.
class UpdateParameterNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(UpdateParameterNotification)

public:
    UpdateParameterNotification(int32_t parameterIndex, double parameterValue, int64_t time);
    explicit UpdateParameterNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        ParameterNotification::fields(f);
        f("_parameterValue", _parameterValue);
        f("_time", _time);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    double getParameterValue() const { return _parameterValue; }
    int64_t getTime() const { return _time; }

private:
    double _parameterValue;
    int64_t _time;
};
