/*
 * Gives a response its text and its wire fields. Reading, writing and printing all walk the same
 * fields() list, so a field added there takes part in all three, in the same position.
 */
#include "plugin/messages/PluginHostResponse.h"

#include "base/core/StringBuilder.h"

base::core::String PluginHostResponse::asString() const
{
    base::core::StringBuilder builder(getTypeName());
    builder.append("(");
    appendArguments(builder);
    builder.append(")");
    // For a reply whose request is set, the result has the form Reply(...) to request
    // Request(...).
    appendSuffix(builder);
    return base::core::String(builder);
}

void PluginHostResponse::appendArguments(base::core::StringBuilder& builder) const
{
    MessageFieldPrinter printer(builder);
    // The printer and the writer only read the fields.
    const_cast<PluginHostResponse*>(this)->fields(printer);
}

void PluginHostResponse::readFields(base::core::InputStream& in)
{
    MessageFieldReader reader(in);
    fields(reader);
}

void PluginHostResponse::writeFields(base::core::OutputStream& out) const
{
    MessageFieldWriter writer(out);
    const_cast<PluginHostResponse*>(this)->fields(writer);
}
