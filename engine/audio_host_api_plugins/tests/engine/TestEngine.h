#pragma once

// The test side of the stand-in engine: the model that records what a plug-in publishes,
// the loader of the plug-in library, a card table for the enumeration seam and a block
// processor that loops inputs back to outputs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "../../src/AlsaCardSource.h"
#include "base/core/SmartPtr.h"
#include "engine/AudioBlockBuffer.h"
#include "engine/IoDevice.h"
#include "qel/preferences/AudioHostApi.h"
#include "qel/preferences/AudioHostApiPlugin.h"

namespace testengine {

class RecordingAudioHostApi : public qel::preferences::AudioHostApi {
public:
    void devicesChanged() override;
    void beginDeviceList() override;
    void setHostApiNames(base::core::String const& name, base::core::String const& displayName) override;
    void addDevice(base::core::String const& displayName, base::core::String const& id, base::core::String const& kind,
                   int flags) override;
    void beginChannels(int direction) override;
    void addChannel(base::core::String const& name, base::core::String const& id, int flags) override;
    void setSampleRates(base::core::ImmutableArrayData<double> const* rates, double defaultRate) override;
    void setBlockSizes(int defaultBlockSize, base::core::ImmutableArrayData<std::int32_t> const* blockSizes) override;
    void endDeviceList() override;

    // Every call so far as one line of text each, then forgets them.
    std::vector<std::string> takeCalls();
    int getDevicesChangedCount() const { return mDevicesChanged.load(); }
    bool waitForDevicesChanged(int count, double seconds);

    void connect(int direction, std::int32_t engineChannelId, std::string const& channelId);
    void clearConnections();

private:
    void record(std::string call);

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
    std::atomic<int> mDevicesChanged{0};
};

// The Pcmlink library as the engine loads it.
class PluginLibrary {
public:
    explicit PluginLibrary(std::string const& path);
    ~PluginLibrary();   // unloads it

    base::core::SmartPtr<qel::preferences::AudioHostApiPlugin> createPlugin(qel::preferences::AudioHostApi* model) const;
    void setCardSource(qel::preferences::AlsaCardSource* source) const;
    void unload();

private:
    void* mHandle;
};

// Cards and devices for the enumeration seam, as alsa-lib's control interface would
// report them. Error codes are alsa-lib's (negative errno).
class TableCardSource : public qel::preferences::AlsaCardSource {
public:
    struct Device {
        int number;
        std::string pcmName;
        std::string subdeviceName;
        int infoError = 0;   // a device without a playback stream answers -ENOENT
    };
    struct Card {
        int index;
        std::string name;
        std::string driver;
        std::string components;
        std::vector<Device> devices;
        int openError = 0;
        int infoError = 0;
    };

    explicit TableCardSource(std::vector<Card> cards) : mCards(std::move(cards)) {}

    int nextCard(int& card) override;
    int openControl(std::string const& name, void*& control) override;
    void closeControl(void* control) override;
    int getCardInfo(void* control, CardInfo& info) override;
    int nextPcmDevice(void* control, int& device) override;
    int getPlaybackPcmInfo(void* control, int device, PcmInfo& info) override;

    int getOpenControls() const { return mOpenControls; }

private:
    Card const* find(int index) const;

    std::vector<Card> mCards;
    int mOpenControls = 0;
};

// Process handler that copies engine input channel k to engine output channel k, in
// `subBlocks` transfers per block. Allocates nothing while blocks run.
class LoopbackProcessor {
public:
    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxFrames = 8192;

    LoopbackProcessor();
    ~LoopbackProcessor();   // uninstalls itself

    void setChannels(std::vector<std::int32_t> inputIds, std::vector<std::int32_t> outputIds);
    void setSubBlocks(int subBlocks) { mSubBlocks = subBlocks; }
    void install();

    bool waitForBlocks(long count, double seconds);
    long getBlockCount() const { return mBlocks.load(); }
    std::vector<long> getTimes() const;   // time stamps of the first blocks run so far
    std::vector<float> const& getLastInput() const { return mLastInput; }

private:
    void process(engine::IoDevice& device, unsigned blockSize, long time);

    std::vector<std::int32_t> mInputIds;
    std::vector<std::int32_t> mOutputIds;
    int mSubBlocks = 1;
    std::vector<std::uint8_t> mInputMemory;
    std::vector<std::uint8_t> mOutputMemory;
    std::vector<float> mLastInput;   // the last block's input columns, frame after frame
    std::vector<long> mTimes;       // of the first blocks; written by the audio thread before it counts the block
    std::atomic<long> mBlocks{0};
};

} // namespace testengine
