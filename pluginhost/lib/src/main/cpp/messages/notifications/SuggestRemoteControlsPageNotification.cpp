/*
 * Carries the id of a suggested remote controls page, given directly or read from a stream, and
 * delivers itself through the listener's onSuggestRemoteControlsPage.
 */
#include "plugin/messages/notifications/SuggestRemoteControlsPageNotification.h"

SuggestRemoteControlsPageNotification::SuggestRemoteControlsPageNotification(int32_t pagesId)
    : _pagesId(pagesId)
{
}

SuggestRemoteControlsPageNotification::SuggestRemoteControlsPageNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    readFields(in);
}

void SuggestRemoteControlsPageNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onSuggestRemoteControlsPage(*this);
}
