/*
 * Base for notifications about a host parameter; its stream constructor reads no parameter id
 * itself.
 */
#include "plugin/messages/notifications/HostParameterNotification.h"

HostParameterNotification::HostParameterNotification(int32_t hostParameterId)
    : _hostParameterId(hostParameterId)
{
}

HostParameterNotification::HostParameterNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
