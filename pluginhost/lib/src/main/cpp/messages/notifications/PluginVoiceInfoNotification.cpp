/*
 * Tells the listener the plug-in's voice count, its voice capacity and whether overlapping notes
 * are supported.
 */
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"

// Count comes before capacity; both have the same type, and neither is checked against the other
// here.
PluginVoiceInfoNotification::PluginVoiceInfoNotification(int32_t voiceCount, int32_t voiceCapacity,
                                                         bool supportsOverlappingNotes)
    : _voiceCount(voiceCount), _voiceCapacity(voiceCapacity), _supportsOverlappingNotes(supportsOverlappingNotes)
{
}

PluginVoiceInfoNotification::PluginVoiceInfoNotification(base::core::InputStream& in) : PluginHostNotification(in)
{
    readFields(in);
}

void PluginVoiceInfoNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginVoiceInfo(*this);
}
