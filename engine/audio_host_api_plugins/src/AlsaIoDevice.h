#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "AlsaDeviceInfo.h"
#include "base/core/Mutex.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/hardware_integration/HardwareControlsDriver.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"
#include "qel/preferences/PlugAndPlayEngineDevice.h"

namespace qel::preferences {

class AlsaThread;
class Pcmlink;

// The engine device for one ALSA PCM device: its capture PCM when it has input channels,
// its playback PCM when it has output channels.
//
// Threads: the engine's thread opens, starts, stops and closes it and rebuilds the
// routing; the "AlsaPcm" thread (AlsaThread) runs the blocks, during which the engine
// calls readInput and writeOutput on that thread with `mLock` held.
class AlsaIoDevice : public PlugAndPlayEngineDevice {
public:
    enum Direction : int { kOutput = 0, kInput = 1 };   // index of every in/out pair below

    AlsaIoDevice(Pcmlink* plugin, qel::engine_configuration::EngineAudioDeviceSettings* settings);
    ~AlsaIoDevice() override;

    bool isPlugAndPlay() const override { return true; }
    int getDeviceKind() const override { return 5; }
    base::core::String getId() const override { return mId; }
    base::core::String getName() const override { return mName; }
    std::int64_t getOpenInputBlockSize() const override { return mOpenBlockSizes[0]; }
    std::int64_t getOpenOutputBlockSize() const override { return mOpenBlockSizes[1]; }
    void open() override;
    void close() override;
    void start() override;
    void stop() override;
    void silenceOutput() override;
    int getMaxInputChannels() const override { return 1024; }
    int getMaxOutputChannels() const override { return 1024; }
    double getSampleRate() const override { return mSampleRate; }
    std::int64_t getBlockSize() const override { return mBlockSize; }
    void readInput(engine::AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount, int frameCount,
                   int frameOffset) override;
    void writeOutput(engine::AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount, int frameCount,
                     int frameOffset) override;
    void inputConnectionsChanged() override { engineChannelConnectionsChanged(); }
    void outputConnectionsChanged() override { engineChannelConnectionsChanged(); }
    void engineChannelConnectionsChanged() override;

    // Rebuilds one routing table from the model's connected channels. Caller holds mLock.
    void updateChannelRouting(Direction direction);

    // Closes both PCMs (the audio thread's fatal path uses this too).
    void closePcms();

private:
    friend class AlsaThread;

    struct ConfiguredStream {
        int access = SND_PCM_ACCESS_MMAP_INTERLEAVED;
        int format = SND_PCM_FORMAT_FLOAT_LE;
    };

    void configurePcm(snd_pcm_t*& pcm, base::core::String const& alsaName, snd_pcm_stream_t stream,
                      snd_pcm_hw_params_t* hwParams, snd_pcm_sw_params_t* swParams, int channels, int& access,
                      int& format, int& periods, std::int64_t& bufferSize);
    bool isOwnAudioInterface(base::core::String const& alsaName) const;
    void releaseStagingBuffers();
    void transfer(Direction direction, engine::AudioBlockBuffer* buffer, std::int32_t const* channelIds, int idCount,
                  int frameCount, int frameOffset);

    Pcmlink* mPlugin;                                  // not owned; the engine keeps it alive
    base::core::SmartPtr<qel::engine_configuration::EngineAudioDeviceSettings> mSettings;
    snd_pcm_t* mPcm[2] = {nullptr, nullptr};           // [kOutput] playback, [kInput] capture
    snd_pcm_hw_params_t* mHwParams[2] = {nullptr, nullptr};
    snd_pcm_sw_params_t* mSwParams[2] = {nullptr, nullptr};
    base::core::String mId;
    base::core::SmartPtr<AlsaDeviceInfo> mDeviceInfo;  // found at open
    base::core::String mName;
    std::int32_t mSampleRate;                          // 0 lets the device choose
    std::int64_t mBlockSize;                           // frames; the negotiated period size once open
    std::int32_t mPeriods[2];
    std::int64_t mBufferSizes[2];                      // frames
    std::int64_t mOpenBlockSizes[2] = {0, 0};
    int mAccess[2];
    int mFormat[2];
    std::int32_t mChannels[2] = {0, 0};
    base::core::SmartPtr<AlsaThread> mThread;          // while started
    std::vector<std::uint8_t> mStaging[2];             // read/write access only
    std::vector<void*> mChannelPointers[2];            // read/write non-interleaved only
    std::int32_t mBytesPerSample[2] = {4, 4};
    std::atomic<bool> mApproximateTiming{false};       // time stamps unavailable: blocks get time 0
    bool mNeedsStart[2] = {true, true};                // mmap loop: start the PCM when it runs dry
    std::atomic<bool> mRoutingValid{false};
    base::core::Mutex mLock;                           // processing against routing changes
    std::vector<std::pair<std::int32_t, std::int32_t>> mRouting[2];   // (engine channel id, device channel)
    base::core::SmartPtr<engine::hardware_integration::HardwareControlsDriver> mHardwareControls;
};

} // namespace qel::preferences
