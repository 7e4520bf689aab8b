#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/ParameterNotification.h"

// The plug-in began (or ended) an edit gesture on a parameter; the time is the
// monotonic clock in nanoseconds.
class BeginOrEndEditParameterNotification : public ParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(BeginOrEndEditParameterNotification)

public:
    BeginOrEndEditParameterNotification(int32_t parameterIndex, bool isBegin, int64_t time);
    explicit BeginOrEndEditParameterNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        ParameterNotification::fields(f);
        f("_isBegin", _isBegin);
        f("_time", _time);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool isBegin() const { return _isBegin; }
    int64_t getTime() const { return _time; }

private:
    bool _isBegin;
    int64_t _time;
};
