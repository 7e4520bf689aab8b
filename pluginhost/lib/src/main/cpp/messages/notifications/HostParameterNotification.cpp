#include "plugin/messages/notifications/HostParameterNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

HostParameterNotification::HostParameterNotification(int32_t hostParameterId)
    : _hostParameterId(hostParameterId)
{
}

HostParameterNotification::HostParameterNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _hostParameterId(in.readInt32())
{
}

void HostParameterNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_hostParameterId", static_cast<uint32_t>(_hostParameterId));
}

void HostParameterNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_hostParameterId);
}
