#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

PluginVoiceInfoNotification::PluginVoiceInfoNotification(int32_t voiceCount, int32_t voiceCapacity,
                                                         bool supportsOverlappingNotes)
    : _voiceCount(voiceCount), _voiceCapacity(voiceCapacity), _supportsOverlappingNotes(supportsOverlappingNotes)
{
}

PluginVoiceInfoNotification::PluginVoiceInfoNotification(base::core::InputStream& in)
    : PluginHostNotification(in),
      _voiceCount(in.readInt32()),
      _voiceCapacity(in.readInt32()),
      _supportsOverlappingNotes(in.readBool())
{
}

void PluginVoiceInfoNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_voiceCount", static_cast<uint32_t>(_voiceCount));
    builder.appendArgument("_voiceCapacity", static_cast<uint32_t>(_voiceCapacity));
    builder.appendArgument("_supportsOverlappingNotes", _supportsOverlappingNotes);
}

void PluginVoiceInfoNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_voiceCount);
    out.writeInt32(_voiceCapacity);
    out.writeBool(_supportsOverlappingNotes);
}

void PluginVoiceInfoNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginVoiceInfo(*this);
}
