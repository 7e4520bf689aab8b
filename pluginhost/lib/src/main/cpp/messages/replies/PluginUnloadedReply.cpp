/*
 * Adds the instance id to the reply's textual argument list.
 */
#include "plugin/messages/replies/PluginUnloadedReply.h"

#include "base/core/StringBuilder.h"

void PluginUnloadedReply::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_instanceId", _instanceId);
}
