/*
 * Ends a reply's text with the request it answers, if one is set.
 */
#include "plugin/messages/PluginHostReply.h"

#include "base/core/StringBuilder.h"

void PluginHostReply::appendSuffix(base::core::StringBuilder& builder) const
{
    if (mRequest) {
        builder.append(" to request ").append(mRequest->asString());
    }
}
