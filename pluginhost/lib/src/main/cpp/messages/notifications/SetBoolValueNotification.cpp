/*
 * Builds a notification around one bool; the stream constructor passes the stream to the base
 * alone.
 */
#include "plugin/messages/notifications/SetBoolValueNotification.h"

SetBoolValueNotification::SetBoolValueNotification(bool value)
    : _value(value)
{
}

SetBoolValueNotification::SetBoolValueNotification(base::core::InputStream& in) : PluginHostNotification(in) {}
