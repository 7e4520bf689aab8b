/*
 * An error reply whose only content is the message text, which can be printed for logs and written
 * to the stream.
 */
#include "plugin/messages/PluginHostErrorReply.h"

#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

void PluginHostErrorReply::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_errorMessage", _errorMessage);
}

void PluginHostErrorReply::writeTo(base::core::OutputStream& out) const
{
    out.writeBinaryString(_errorMessage);
}
