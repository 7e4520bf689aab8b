/*
 * Carries a context menu through the stream as the reply to a plug-in's notification.
 */
#include "plugin/messages/requests/CreatedContextMenuRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

using base::core::SmartPtr;

void CreatedContextMenuRequest::readFrom(base::core::InputStream& in)
{
    SynchronousReplyToPluginNotificationRequest::readFrom(in);
    mMenu = SmartPtr<ContextMenuInfo>(new ContextMenuInfo(in));
}

void CreatedContextMenuRequest::writeTo(base::core::OutputStream& out) const
{
    SynchronousReplyToPluginNotificationRequest::writeTo(out);
    // Dereferenced unchecked, so the menu must be set before the request is written.
    mMenu->writeTo(out);
}

SmartPtr<base::core::Object> CreatedContextMenuRequest::getReplyObject()
{
    // Refers to the same menu object, not a copy.
    return SmartPtr<base::core::Object>(mMenu.get());
}
