#include "plugin/SetPluginStringValueRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

void SetPluginStringValueRequest::appendValue(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_value", _value);
}

void SetPluginStringValueRequest::readFrom(base::core::InputStream& in)
{
    SetPluginValueRequest::readFrom(in);
    _value = in.readBinaryString();
}

void SetPluginStringValueRequest::writeTo(base::core::OutputStream& out) const
{
    SetPluginValueRequest::writeTo(out);
    out.writeBinaryString(_value);
}
