#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/HostParameterNotification.h"

// The plug-in set a host parameter to a normalized value; the time is the monotonic
// clock in nanoseconds.
class UpdateHostParameterNotification : public HostParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(UpdateHostParameterNotification)

public:
    UpdateHostParameterNotification(int32_t hostParameterId, double parameterValue, int64_t time);
    explicit UpdateHostParameterNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        HostParameterNotification::fields(f);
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
