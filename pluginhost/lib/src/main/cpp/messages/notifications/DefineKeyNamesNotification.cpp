/*
 * Sends key names, held in one flat table with KEY_COUNT slots for each channel. When no name was
 * found, a single false flag follows the common header; otherwise the names of channelsOnWire()
 * channels follow in table order, empty ones included.
 */
#include "plugin/messages/notifications/DefineKeyNamesNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

DefineKeyNamesNotification::DefineKeyNamesNotification(bool perChannel, NoteNameSource const& getNoteName)
    : mPerChannel(perChannel)
{
    for (int32_t channel = 0; channel < channelsOnWire(); ++channel) {
        for (int32_t key = 0; key < KEY_COUNT; ++key) {
            base::core::String name = getNoteName(channel, key);
            if (name.getLength() != 0) {
                // If KEY_COUNT were 128, channel 2 and key 5 would use slot 2 * 128 + 5 = 261.
                mNames[static_cast<std::size_t>(channel * KEY_COUNT + key)] = name;
                mHasNames = true;
            }
        }
    }
}

DefineKeyNamesNotification::DefineKeyNamesNotification(base::core::InputStream& in) : PluginHostNotification(in)
{
    mHasNames = in.readBool();
    if (!mHasNames) {
        return;
    }
    // Without names this flag is not on the wire, and mPerChannel keeps its initial value.
    mPerChannel = in.readBool();
    for (int32_t i = 0; i < channelsOnWire() * KEY_COUNT; ++i) {
        mNames[static_cast<std::size_t>(i)] = in.readBinaryString();
    }
}

void DefineKeyNamesNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(mHasNames);
    if (!mHasNames) {
        return;
    }
    out.writeBool(mPerChannel);
    for (int32_t i = 0; i < channelsOnWire() * KEY_COUNT; ++i) {
        out.writeBinaryString(mNames[static_cast<std::size_t>(i)]);
    }
}

void DefineKeyNamesNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onDefineKeyNames(*this);
}

base::core::String DefineKeyNamesNotification::getKeyName(int32_t channel, int32_t key) const
{
    // Out-of-range values give an empty name, the same answer as for a key that has none.
    if (channel < 0 || channel >= CHANNEL_COUNT || key < 0 || key >= KEY_COUNT) {
        return base::core::String();
    }
    return mNames[static_cast<std::size_t>(channel * KEY_COUNT + key)];
}
