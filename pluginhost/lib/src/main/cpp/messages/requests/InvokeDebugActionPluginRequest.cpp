#include "plugin/messages/requests/InvokeDebugActionPluginRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginInstance.h"

void InvokeDebugActionPluginRequest::appendArguments(base::core::StringBuilder& builder) const
{
    PluginInstanceRequest::appendArguments(builder);
    builder.appendArgument("_debugActionName", _debugActionName);
}

void InvokeDebugActionPluginRequest::readFrom(base::core::InputStream& in)
{
    PluginInstanceRequest::readFrom(in);
    _debugActionName = in.readBinaryString();
}

void InvokeDebugActionPluginRequest::writeTo(base::core::OutputStream& out) const
{
    PluginInstanceRequest::writeTo(out);
    out.writeBinaryString(_debugActionName);
}

void InvokeDebugActionPluginRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.invokeDebugAction(_debugActionName);
}
