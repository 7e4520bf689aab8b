// The engine's track context (names, colour, flags and the track values that arrive
// with the audio blocks) and the senders of host-parameter and mixer notifications
// that the plug-in's channel-context calls use. Main thread, except the two
// *FromAudioThread setters.
#include "plugin/instance/PluginInstance.h"

#include <algorithm>

#include "base/core/System.h"
#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"
#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"
#include "plugin/messages/notifications/SelectMixerChannerNotification.h"
#include "plugin/messages/notifications/SetChannelAccessFlagsNotification.h"
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"

using base::core::String;

namespace {

// The Caps Lock state last sent by any instance; main thread only.
bool sCapsLockKnown = false;
bool sCapsLockOn = false;

} // namespace

// --- Track context ----------------------------------------------------------------------------------

void PluginInstance::setChannelAccessFlags(int32_t flags)
{
    if (flags == mChannelAccessFlags.load()) {
        return;
    }
    mChannelAccessFlags.store(flags);
    if (mCreationFinished.load()) {
        sendNotification(new SetChannelAccessFlagsNotification(flags));
    }
}

void PluginInstance::applyPendingTrackParameterValues()
{
    if ((mChannelAccessFlags.load() & CHANNEL_ACCESS_TRACK_VALUES) == 0) {
        return;
    }
    // Stored clamped to 0..8 by the audio thread.
    int32_t const sendCount = mPendingChannelSendCount.load();
    if (sendCount != mChannelSendCount) {
        setChannelSendCount(sendCount);
    }
    auto forward = [this](int32_t index) {
        double const pending = mPendingChannelValues[index].load();
        // A NaN on either side is never equal, so it is forwarded on every tick.
        if (!(pending == mChannelValues[index])) {
            setChannelParameterValue(index, pending);
        }
    };
    for (int32_t index = 0; index < 4; ++index) {
        forward(index);
    }
    for (int32_t send = 0; send < sendCount; ++send) {
        forward(4 + send);
    }
}

void PluginInstance::setChannelParameterValueFromAudioThread(int32_t index, double value)
{
    // An index the tables do not have is the engine's mistake: nothing to store.
    if (index < 0 || index >= CHANNEL_VALUE_COUNT) {
        return;
    }
    mPendingChannelValues[index].store(value); // sequentially consistent: a full fence
}

void PluginInstance::setChannelSendCountFromAudioThread(int32_t count)
{
    mPendingChannelSendCount.store(std::clamp(count, 0, MAX_CHANNEL_SENDS));
}

void PluginInstance::setChannelParameterValue(int32_t index, double value)
{
    if (index < 0 || index >= CHANNEL_VALUE_COUNT) {
        return;
    }
    mChannelValues[index] = value;
    if (index == 0 && mSimulateMixerControl.load()) {
        sendUpdateHostParameter(1, value);
    }
}

double PluginInstance::getChannelParameterValue(int32_t index) const
{
    if (index < 0 || index >= CHANNEL_VALUE_COUNT) {
        return 0.0;
    }
    return mChannelValues[index];
}

void PluginInstance::setChannelSendCount(int32_t count)
{
    mChannelSendCount = count;
}

void PluginInstance::setChannelPurpose(int32_t purpose)
{
    mChannelPurpose = purpose;
}

void PluginInstance::setChannelName(String const& name)
{
    mChannelName = name;
}

void PluginInstance::setChannelColor(int32_t color)
{
    mChannelColor = color;
}

void PluginInstance::setChannelIndex(int32_t index)
{
    mChannelIndex = index;
}

void PluginInstance::setChannelId(String const& id)
{
    mChannelId = id;
}

void PluginInstance::setIsChannelSelected(bool selected)
{
    mIsChannelSelected = selected;
}

void PluginInstance::setIsChannelVisible(bool visible)
{
    mIsChannelVisible = visible;
}

void PluginInstance::setIsCursorChannel(bool cursor)
{
    mIsCursorChannel = cursor;
}

void PluginInstance::capsLockStateChanged(bool isOn)
{
    if (sCapsLockKnown && sCapsLockOn == isOn) {
        return;
    }
    sCapsLockKnown = true;
    sCapsLockOn = isOn;
    sendNotification(new CapsLockStateChangedNotification(isOn));
}

// --- Host-parameter and mixer senders -------------------------------------------------------------------

void PluginInstance::beginEditHostParameter(int32_t hostParameterId)
{
    sendHostParameterEdit(hostParameterId, true);
}

void PluginInstance::endEditHostParameter(int32_t hostParameterId)
{
    sendHostParameterEdit(hostParameterId, false);
}

void PluginInstance::sendHostParameterEdit(int32_t hostParameterId, bool isBegin)
{
    sendNotification(new BeginOrEndEditHostParameterNotification(hostParameterId, isBegin,
                                                                 base::core::getHighResolutionClockTimeNanos()));
}

void PluginInstance::sendUpdateHostParameter(int32_t hostParameterId, double value)
{
    sendNotification(
        new UpdateHostParameterNotification(hostParameterId, value, base::core::getHighResolutionClockTimeNanos()));
}

void PluginInstance::sendUpdateHostParameter(int32_t hostParameterId, bool value)
{
    sendUpdateHostParameter(hostParameterId, value ? 1.0 : 0.0);
}

void PluginInstance::selectMixerChannel()
{
    sendNotification(new SelectMixerChannerNotification());
}
