#pragma once

#include <vector>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/notifications/RemoteControlsPage.h"

// The plug-in's remote-control pages. Not printed.
class DefineRemoteControlsNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(DefineRemoteControlsNotification)

public:
    explicit DefineRemoteControlsNotification(std::vector<RemoteControlsPage> pages);
    // A negative page or parameter id count is refused with base::core::IOException.
    explicit DefineRemoteControlsNotification(base::core::InputStream& in);

    // int32 page count, then per page: int32 id, string name, string section, int32
    // parameter id count and the ids.
    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    std::vector<RemoteControlsPage> const& getPages() const { return mPages; }

private:
    std::vector<RemoteControlsPage> mPages;
};
