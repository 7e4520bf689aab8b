#include "plugin/SetPluginIntValueRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

void SetPluginIntValueRequest::appendValue(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_value", _value);
}

void SetPluginIntValueRequest::readFrom(base::core::InputStream& in)
{
    SetPluginValueRequest::readFrom(in);
    _value = in.readInt32();
}

void SetPluginIntValueRequest::writeTo(base::core::OutputStream& out) const
{
    SetPluginValueRequest::writeTo(out);
    out.writeInt32(_value);
}
