#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/instance/PluginAudioBus.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

class PluginAudioContext;

// An instance's complete bus layout, event capabilities, real-time settings and
// latency, with the audio context made for exactly this layout. The instance makes
// one when its creation finishes, when it restarts processing and when its buses
// changed; the current one is the instance's. Built on the main thread; only the
// audio context it owns is used by the audio threads.
class PluginIOState : public base::core::Object {
public:
    using Buses = std::vector<base::core::SmartPtr<PluginAudioBus>>;

    // No buses, no events, latency 0.
    PluginIOState() = default;
    PluginIOState(Buses inputBuses, Buses outputBuses, bool hasEventInput, bool hasEventOutput,
                  bool hasHardRealtimeRequirement, bool isRealtime, int32_t latency);
    ~PluginIOState() override;

    // Reads the binary form into a state without an audio context; bus counts of 0
    // or less give no buses.
    static base::core::SmartPtr<PluginIOState> read(base::core::InputStream& in);
    // int32 input bus count, the input buses, int32 output bus count, the output
    // buses, the four bools and int32 latency. The audio context is not written.
    void write(base::core::OutputStream& out) const;

    // Same bus counts per direction, same event input and output, and for every bus
    // position the same channel indices. Names, main flags, the hard real-time
    // requirement, the real-time mode and the latency are not compared.
    bool hasSameLayout(PluginIOState const& other) const;

    // The non-const forms fill the lists while a snapshot is built.
    Buses& getInputBuses() { return mInputBuses; }
    Buses& getOutputBuses() { return mOutputBuses; }
    Buses const& getInputBuses() const { return mInputBuses; }
    Buses const& getOutputBuses() const { return mOutputBuses; }
    bool hasEventInput() const { return mHasEventInput; }
    bool hasEventOutput() const { return mHasEventOutput; }
    bool hasHardRealtimeRequirement() const { return mHasHardRealtimeRequirement; }
    bool isRealtime() const { return mIsRealtime; }
    int32_t getLatency() const { return mLatency; }

    // Null in a state read from a stream.
    PluginAudioContext* getAudioContext() const { return mAudioContext.get(); }
    void setAudioContext(base::core::SmartPtr<PluginAudioContext> const& context);

private:
    Buses mInputBuses;
    Buses mOutputBuses;
    // Owned here, so that the buffers live exactly as long as the layout they were made for.
    base::core::SmartPtr<PluginAudioContext> mAudioContext;
    bool mHasEventInput = false;              // takes note or MIDI events
    bool mHasEventOutput = false;             // produces note or MIDI events
    bool mHasHardRealtimeRequirement = false; // cannot render faster or slower than real time
    bool mIsRealtime = false;                 // the real-time mode the plug-in was activated with
    int32_t mLatency = 0;                     // samples
};
