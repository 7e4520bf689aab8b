#include "plugin/messages/notifications/SuggestRemoteControlsPageNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

SuggestRemoteControlsPageNotification::SuggestRemoteControlsPageNotification(int32_t pagesId)
    : _pagesId(pagesId)
{
}

SuggestRemoteControlsPageNotification::SuggestRemoteControlsPageNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _pagesId(in.readInt32())
{
}

void SuggestRemoteControlsPageNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_pagesId", _pagesId);
}

void SuggestRemoteControlsPageNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_pagesId);
}

void SuggestRemoteControlsPageNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onSuggestRemoteControlsPage(*this);
}
