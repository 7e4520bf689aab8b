/*
 * Carries a single page id, taken from a value or from an input stream, to a listener through
 * dispatchTo.
 */
#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in suggests which of its remote-control pages the engine should show.
class SuggestRemoteControlsPageNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(SuggestRemoteControlsPageNotification)

public:
    explicit SuggestRemoteControlsPageNotification(int32_t pagesId);
    explicit SuggestRemoteControlsPageNotification(base::core::InputStream& in);

    // A member added later has to be listed here too, or the field visitor never sees it.
    void fields(MessageFields& f) override { f("_pagesId", _pagesId); }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getPagesId() const { return _pagesId; }

private:
    int32_t _pagesId;
};
