#pragma once

#include <cstdint>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// The plug-in's current number of voices and its maximum (both unsigned on the
// plug-in side, so they print unsigned), and whether it can play several notes with
// the same key and channel at once.
class PluginVoiceInfoNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(PluginVoiceInfoNotification)

public:
    PluginVoiceInfoNotification(int32_t voiceCount, int32_t voiceCapacity, bool supportsOverlappingNotes);
    explicit PluginVoiceInfoNotification(base::core::InputStream& in);

    void fields(MessageFields& f) override
    {
        f("_voiceCount", _voiceCount, FieldForm::PrintedUnsigned);
        f("_voiceCapacity", _voiceCapacity, FieldForm::PrintedUnsigned);
        f("_supportsOverlappingNotes", _supportsOverlappingNotes);
    }
    void dispatchTo(PluginHostNotificationListener& listener) override;

    int32_t getVoiceCount() const { return _voiceCount; }
    int32_t getVoiceCapacity() const { return _voiceCapacity; }
    bool supportsOverlappingNotes() const { return _supportsOverlappingNotes; }

private:
    int32_t _voiceCount;
    int32_t _voiceCapacity;
    bool _supportsOverlappingNotes;
};
