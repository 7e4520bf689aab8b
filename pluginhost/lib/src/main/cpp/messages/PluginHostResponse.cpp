#include "plugin/messages/PluginHostResponse.h"

#include "base/core/StringBuilder.h"

base::core::String PluginHostResponse::asString() const
{
    base::core::StringBuilder builder(getTypeName());
    builder.append("(");
    appendArguments(builder);
    builder.append(")");
    appendSuffix(builder);
    return base::core::String(builder);
}
