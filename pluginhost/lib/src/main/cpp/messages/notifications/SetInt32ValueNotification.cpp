/*
 * Builds a notification around one 32-bit integer; the stream constructor passes the stream to the
 * base alone.
 */
#include "plugin/messages/notifications/SetInt32ValueNotification.h"

SetInt32ValueNotification::SetInt32ValueNotification(int32_t value)
    : _value(value)
{
}

SetInt32ValueNotification::SetInt32ValueNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
