/*
 * Carries a window position as two signed integers from the sender, or from a stream, to a
 * listener.
 */
#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The editor window moved: its top-left corner in root-window coordinates.
class PluginWindowMovedNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginWindowMovedNotification)

public:
    PluginWindowMovedNotification(int32_t x, int32_t y);
    explicit PluginWindowMovedNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        // Signed, so a corner left of the root origin keeps its sign: (-20, 35) is passed on as
        // -20 and 35.
        f("_x", _x);
        f("_y", _y);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getX() const { return _x; }
    int32_t getY() const { return _y; }

private:
    int32_t _x;
    int32_t _y;
};
