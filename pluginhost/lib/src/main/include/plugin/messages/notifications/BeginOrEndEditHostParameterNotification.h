#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/HostParameterNotification.h"

// The plug-in began (or ended) an edit gesture on a host parameter; the time is the
// monotonic clock in nanoseconds.
class BeginOrEndEditHostParameterNotification : public HostParameterNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(BeginOrEndEditHostParameterNotification)

public:
    BeginOrEndEditHostParameterNotification(int32_t hostParameterId, bool isBegin, int64_t time);
    explicit BeginOrEndEditHostParameterNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        HostParameterNotification::fields(f);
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
