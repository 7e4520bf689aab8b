#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/core/String.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"

// Names for the keys of the plug-in's note input: a fixed table of 16 channels by 128
// keys, empty where a key has no name. Without any name only the has-names flag
// travels; with names, channel 0's 128 names, and all 16 channels' when the names
// differ per channel. Not printed.
class DefineKeyNamesNotification : public PluginHostNotification {
    PLUGIN_HOST_NOTIFICATION_TYPE(DefineKeyNamesNotification)

public:
    static constexpr int32_t CHANNEL_COUNT = 16;
    static constexpr int32_t KEY_COUNT = 128;
    // The name of a key, empty when it has none.
    using NoteNameSource = std::function<base::core::String(int32_t channel, int32_t key)>;

    // No names.
    DefineKeyNamesNotification() = default;
    // Asks `getNoteName` for the keys of channel 0 and, when the names differ per
    // channel, of channels 1 to 15; any non-empty answer means the table has names.
    DefineKeyNamesNotification(bool perChannel, NoteNameSource const& getNoteName);
    explicit DefineKeyNamesNotification(base::core::InputStream& in);

    void writeTo(base::core::OutputStream& out) const override;
    void dispatchTo(PluginHostNotificationListener& listener) override;

    bool hasNames() const { return mHasNames; }
    bool isPerChannel() const { return mPerChannel; }
    // Empty outside the table.
    base::core::String getKeyName(int32_t channel, int32_t key) const;

private:
    int32_t channelsOnWire() const { return mPerChannel ? CHANNEL_COUNT : 1; }

    bool mHasNames = false;
    bool mPerChannel = false;
    // Channel by channel; unnamed keys hold the null text, which allocates nothing.
    std::array<base::core::String, CHANNEL_COUNT * KEY_COUNT> mNames;
};
