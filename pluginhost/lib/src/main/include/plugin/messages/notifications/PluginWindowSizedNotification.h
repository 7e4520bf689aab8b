#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The editor took a new size, as the plug-in accepted it. Not resized by the user
// when the host set the size itself.
class PluginWindowSizedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginWindowSizedNotification)

public:
    PluginWindowSizedNotification(int32_t width, int32_t height, bool wasResizedByUser);
    explicit PluginWindowSizedNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        f("_width", _width);
        f("_height", _height);
        f("_wasResizedByUser", _wasResizedByUser);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getWidth() const { return _width; }
    int32_t getHeight() const { return _height; }
    bool wasResizedByUser() const { return _wasResizedByUser; }

private:
    int32_t _width;
    int32_t _height;
    bool _wasResizedByUser;
};
