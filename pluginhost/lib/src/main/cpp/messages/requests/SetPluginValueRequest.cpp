/*
 * Builds the argument text: instance arguments first, then the typed value.
 */
#include "plugin/messages/requests/SetPluginValueRequest.h"

void SetPluginValueRequest::appendArguments(base::core::StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    appendValue(builder);
}
