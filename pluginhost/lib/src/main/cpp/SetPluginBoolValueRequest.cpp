#include "plugin/SetPluginBoolValueRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

void SetPluginBoolValueRequest::appendValue(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_value", _value);
}

void SetPluginBoolValueRequest::readFrom(base::core::InputStream& in)
{
    SetPluginValueRequest::readFrom(in);
    _value = in.readBool();
}

void SetPluginBoolValueRequest::writeTo(base::core::OutputStream& out) const
{
    SetPluginValueRequest::writeTo(out);
    out.writeBool(_value);
}
