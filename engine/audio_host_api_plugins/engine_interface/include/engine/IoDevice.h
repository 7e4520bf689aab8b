#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/AudioBlockBuffer.h"
#include "engine/EngineApi.h"

namespace qel::core {
class Transport;
class TransportNode;
} // namespace qel::core

namespace engine {

// An audio device as the engine drives it. The engine calls the operations on its own
// threads; `process` is called by the device's audio thread once per block.
class ENGINE_API IoDevice : public base::core::Object {
public:
    // What the engine is doing with the device; it keeps this up to date.
    enum State : std::uint8_t {
        kIdle = 0,     // not in use by the engine
        kActive = 1,   // the engine runs it; routing changes apply
        kClosing = 2,  // being taken down
    };

    IoDevice();
    ~IoDevice() override;

    virtual bool isPlugAndPlay() const = 0;
    virtual int getDeviceKind() const = 0;
    virtual base::core::String getId() const = 0;
    virtual base::core::String getName() const = 0;
    virtual int getAudioRecordingLatency() const;
    virtual std::int64_t getOpenInputBlockSize() const = 0;
    virtual std::int64_t getOpenOutputBlockSize() const = 0;
    virtual void onAudioThreadDied();
    virtual int getHardwareLatency() const = 0;
    virtual void showControlPanel() = 0;
    virtual int getInputLatency() const = 0;
    virtual int getOutputLatency() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void silenceOutput() = 0;
    virtual int getMaxInputChannels() const = 0;
    virtual int getMaxOutputChannels() const = 0;
    virtual double getSampleRate() const = 0;
    virtual std::int64_t getBlockSize() const = 0;
    // Transfers `frameCount` frames starting at `frameOffset` within the current period
    // for the engine channels `channelIds` (at most 8 per call). Audio thread.
    virtual void readInput(AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount, int frameCount,
                           int frameOffset) = 0;
    virtual void writeOutput(AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount, int frameCount,
                             int frameOffset) = 0;
    virtual void processableAttached();
    virtual void processableDetached();
    virtual void beforeProcess();
    virtual bool supportsTransportSync() const = 0;
    virtual void transportPrepare() = 0;
    virtual void transportReset() = 0;
    virtual void transportStarted(qel::core::TransportNode* node) = 0;
    virtual void transportLocated(qel::core::TransportNode* node) = 0;
    virtual void requestTransportStop(qel::core::Transport* transport) = 0;
    virtual void transportStopped(qel::core::TransportNode* node) = 0;
    virtual void inputConnectionsChanged() = 0;
    virtual void outputConnectionsChanged() = 0;
    virtual void engineChannelConnectionsChanged() = 0;

    // Runs one engine block; `time` is the block's time stamp in nanoseconds of
    // CLOCK_MONOTONIC, 0 when the device cannot tell. Audio thread.
    void process(unsigned blockSize, long time);

    // Reports that the device's audio thread has ended for good. Any thread.
    void audioThreadDied(base::core::String const& message, bool restart, int reason);

    State getState() const { return mState.load(); }
    void setState(State state) { mState.store(state); }

private:
    std::atomic<State> mState;
};

} // namespace engine
