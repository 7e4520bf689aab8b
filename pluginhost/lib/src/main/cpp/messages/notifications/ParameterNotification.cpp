/*
 * Base for notifications about a parameter; its stream constructor reads no index itself.
 */
#include "plugin/messages/notifications/ParameterNotification.h"

ParameterNotification::ParameterNotification(int32_t parameterIndex)
    : _parameterIndex(parameterIndex)
{
}

ParameterNotification::ParameterNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
