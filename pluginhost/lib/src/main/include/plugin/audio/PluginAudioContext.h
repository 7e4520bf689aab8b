#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/audio/SharedAudioBlock.h"

class PluginIOState;
class PluginNativeAudioContext;

// One plug-in instance's view of a block of the shared audio memory: channel tables
// for all its input and output channels, and the event, parameter-change and
// transport areas. Bound to one block for the duration of a process call, by one
// audio thread at a time; nothing on the process path allocates.
//
// The areas hold what the engine wrote; every count read from them is clamped to
// what the area holds before it is used.
class PluginAudioContext : public base::core::Object {
public:
    // Throws base::core::InvalidArgumentException for a block size outside 1 to 1024
    // frames (a shared channel buffer holds 1024).
    PluginAudioContext(int32_t blockSize, PluginIOState& state);
    ~PluginAudioContext() override;

    virtual void setAudioThreadIndex(int32_t index);
    virtual void clearAudioThreadIndex();
    virtual int32_t startProcessing() = 0;
    virtual int32_t process(int32_t frames, bool flag1, bool flag2) = 0;
    virtual int32_t stopProcessing() = 0;
    virtual void clearBuffers() = 0;

    int32_t getAudioThreadIndex() const { return mAudioThreadIndex; }
    int32_t getBoundBlockIndex() const { return mBoundBlockIndex; }
    int32_t getBlockSize() const { return mBlockSize; }
    int32_t getRoundedBlockSize() const { return mRoundedBlockSize; }
    bool isProcessing() const { return mProcessing; }
    void setProcessing(bool processing) { mProcessing = processing; }

    std::vector<float*> const& getInputChannels() const { return mInputChannels; }
    std::vector<float*> const& getOutputChannels() const { return mOutputChannels; }

    // Input events (engine to plug-in): the count clamped to 0..4096; 0 while unbound.
    int32_t getInputEventCount() const { return readCount(mInputEventCount, mInputEventCapacity); }
    uint8_t* getInputEvent(int32_t index) const { return mInputEvents + index * SharedAudioBlock::EVENT_SIZE; }
    int32_t getOutputEventCount() const { return readCount(mOutputEventCount, mOutputEventCapacity); }
    uint8_t* getOutputEvent(int32_t index) const { return mOutputEvents + index * SharedAudioBlock::EVENT_SIZE; }
    int32_t getParameterChangeCount() const { return readCount(mParameterChangeCount, mParameterChangeCapacity); }
    uint8_t* getParameterChange(int32_t index) const
    {
        return mParameterChanges + index * SharedAudioBlock::PARAMETER_CHANGE_SIZE;
    }
    uint8_t* getTransport() const { return mTransport; }

    // Sorts the input events by sample offset (not stable) and clears the flag.
    void sortEvents();
    bool getEventsNeedSorting() const { return mEventsNeedSorting; }
    void setEventsNeedSorting(bool needsSorting) { mEventsNeedSorting = needsSorting; }
    // Zeroes the rounded block size of every output channel.
    void clearOutputBuffers();
    // The next output event record, or null when the area is full or unbound. The
    // caller fills every field it needs.
    uint8_t* allocateEvent();

    PluginNativeAudioContext* getNativeContext() const { return mNativeContext.get(); }
    void setNativeContext(PluginNativeAudioContext* context);

    // Introsort of 40-byte event records by their int16 offset; exposed for tests.
    static void sortEventRecords(uint8_t* records, int32_t count);

private:
    static int32_t readCount(uint8_t const* count, int32_t capacity);
    static void allocatePrivateBuffers(std::vector<float*>& table, int32_t roundedBlockSize);
    static void freePrivateBuffers(std::vector<float*>& table);

    bool mProcessing = false;
    int32_t mBlockSize;
    int32_t mRoundedBlockSize; // a multiple of 4
    // Entries 0 to 127 point into the bound block (null before the first binding);
    // entries from 128 on are private 32-byte-aligned buffers the engine never sees.
    std::vector<float*> mInputChannels;
    std::vector<float*> mOutputChannels;
    uint8_t* mInputEventCount = nullptr;
    uint8_t* mInputEvents = nullptr;
    int32_t mInputEventCapacity = SharedAudioBlock::EVENT_CAPACITY;
    uint8_t* mOutputEventCount = nullptr;
    uint8_t* mOutputEvents = nullptr;
    int32_t mOutputEventCapacity = SharedAudioBlock::EVENT_CAPACITY;
    uint8_t* mParameterChangeCount = nullptr;
    uint8_t* mParameterChanges = nullptr;
    int32_t mParameterChangeCapacity = SharedAudioBlock::PARAMETER_CHANGE_CAPACITY;
    uint8_t* mTransport = nullptr;
    int32_t mAudioThreadIndex = -1;
    int32_t mBoundBlockIndex = -1; // survives unbinding, so rebinding the same block is free
    base::core::SmartPtr<PluginNativeAudioContext> mNativeContext;
    bool mEventsNeedSorting = false;
};
