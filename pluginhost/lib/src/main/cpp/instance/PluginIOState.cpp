/*
 * Holds a snapshot of a plug-in's buses, event ports, realtime flags and latency, and carries it
 * through a binary stream. Each bus list is stored as a count followed by its buses. The audio
 * context is attached later and is not part of the stream.
 */
#include "plugin/instance/PluginIOState.h"

#include <utility>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/audio/PluginAudioContext.h"

namespace {

void readBuses(base::core::InputStream& in, PluginIOState::Buses& buses)
{
    int32_t const count = in.readInt32();
    for (int32_t i = 0; i < count; ++i) {
        buses.emplace_back(new PluginAudioBus(in));
    }
}

void writeBuses(base::core::OutputStream& out, PluginIOState::Buses const& buses)
{
    out.writeInt32(static_cast<int32_t>(buses.size()));
    for (base::core::SmartPtr<PluginAudioBus> const& bus : buses) {
        bus->write(out);
    }
}

// Buses are compared by position and channel numbers alone: a new name or main flag changes
// nothing, but the same buses in another order do not match.
bool sameChannels(PluginIOState::Buses const& a, PluginIOState::Buses const& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i]->getChannels() != b[i]->getChannels()) {
            return false;
        }
    }
    return true;
}

} // namespace

PluginIOState::PluginIOState(Buses inputBuses, Buses outputBuses, bool hasEventInput, bool hasEventOutput,
                             bool hasHardRealtimeRequirement, bool isRealtime, int32_t latency)
    : mInputBuses(std::move(inputBuses)),
      mOutputBuses(std::move(outputBuses)),
      mHasEventInput(hasEventInput),
      mHasEventOutput(hasEventOutput),
      mHasHardRealtimeRequirement(hasHardRealtimeRequirement),
      mIsRealtime(isRealtime),
      mLatency(latency)
{
}

PluginIOState::~PluginIOState() = default;

// The stream holds no field names, so these reads must keep exactly the order of write(), or later
// values land in the wrong fields.
base::core::SmartPtr<PluginIOState> PluginIOState::read(base::core::InputStream& in)
{
    base::core::SmartPtr<PluginIOState> state(new PluginIOState());
    readBuses(in, state->mInputBuses);
    readBuses(in, state->mOutputBuses);
    state->mHasEventInput = in.readBool();
    state->mHasEventOutput = in.readBool();
    state->mHasHardRealtimeRequirement = in.readBool();
    state->mIsRealtime = in.readBool();
    state->mLatency = in.readInt32();
    return state;
}

void PluginIOState::write(base::core::OutputStream& out) const
{
    writeBuses(out, mInputBuses);
    writeBuses(out, mOutputBuses);
    out.writeBool(mHasEventInput);
    out.writeBool(mHasEventOutput);
    out.writeBool(mHasHardRealtimeRequirement);
    out.writeBool(mIsRealtime);
    out.writeInt32(mLatency);
}

// Latency and both realtime flags are left out: two snapshots that differ only in latency, say 64
// and 128, still have the same layout.
bool PluginIOState::hasSameLayout(PluginIOState const& other) const
{
    return mHasEventInput == other.mHasEventInput && mHasEventOutput == other.mHasEventOutput &&
           sameChannels(mInputBuses, other.mInputBuses) && sameChannels(mOutputBuses, other.mOutputBuses);
}

void PluginIOState::setAudioContext(base::core::SmartPtr<PluginAudioContext> const& context)
{
    mAudioContext = context;
}
