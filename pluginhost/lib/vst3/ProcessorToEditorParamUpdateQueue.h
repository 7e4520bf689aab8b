#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Carries parameter values that change on the audio thread (a plug-in's output
// parameter changes, MIDI-mapped controllers) to the main thread. The audio thread
// records the latest value per parameter index with push and hands the batch over with
// publish at the end of a process call; the main thread's idle pass delivers the batch
// with drain.
//
// One producer (the audio thread in the owner's process call) and one consumer (the
// main thread). mPublished is the only synchronisation: the producer touches the
// published set only while it is 0, the consumer reads the set only while it is 1.
// Values are 64-bit atomics, so a value read while the producer writes a newer one is
// either value, never a torn mixture. setParameterCount runs on the main thread while
// the owner does not process.
class ProcessorToEditorParamUpdateQueue {
public:
    using Callback = void (*)(void* context, uint32_t index, double value, bool notify);

    virtual ~ProcessorToEditorParamUpdateQueue() = default;

    // The largest parameter count the variant serves.
    virtual uint32_t getCapacity() const = 0;
    // Prepares the queue for that many parameters (all the memory it needs is taken
    // here) and clears mPublished. Throws std::bad_alloc.
    virtual void setParameterCount(uint32_t count) = 0;
    // Audio thread; no allocation, no lock. An index at or past the count is dropped.
    virtual void push(uint32_t index, double value, bool notify) = 0;
    // Audio thread: hands the pending changes over as one batch, unless a batch still
    // waits or nothing is pending (the changes then keep collecting).
    virtual void publish() = 0;
    // Main thread: delivers the published batch, then lets the producer publish again.
    // Does nothing while no batch waits.
    virtual void drain(void* context, Callback callback) = 0;

    bool hasPublished() const { return mPublished.load(std::memory_order_acquire) != 0; }
    uint32_t getParameterCount() const { return mParameterCount; }

protected:
    ProcessorToEditorParamUpdateQueue() = default;

    // The value and notify flag last pushed for an index. Small and medium queues share
    // entries between the threads: the consumer delivers the value present at drain
    // time, which may already be newer than the one published.
    struct Entry {
        std::atomic<double> value{0.0};
        std::atomic<bool> notify{false};
    };
    static_assert(std::atomic<double>::is_always_lock_free);

    // Whether the producer may publish (no batch waits); acquire pairs with the
    // consumer's release at the end of drain, so the consumer is done with the set.
    bool mayPublish() const { return mPublished.load(std::memory_order_acquire) == 0; }
    void markPublished() { mPublished.exchange(1, std::memory_order_release); }
    void markDrained() { mPublished.exchange(0, std::memory_order_release); }
    void resetPublished() { mPublished.store(0, std::memory_order_release); }

    std::atomic<int32_t> mPublished{0}; // 1 while a batch waits for the main thread
    uint32_t mParameterCount = 0;
};

// Up to 64 parameters: entries inline, one bit per index.
class SmallProcessorToEditorParamUpdateQueue final : public ProcessorToEditorParamUpdateQueue {
public:
    static constexpr uint32_t CAPACITY = 64;

    uint32_t getCapacity() const override { return CAPACITY; }
    void setParameterCount(uint32_t count) override;
    // Here, so that a caller holding the small variant pushes without a call.
    void push(uint32_t index, double value, bool notify) override
    {
        if (index >= mParameterCount || index >= CAPACITY) {
            return;
        }
        mEntries[index].value.store(value, std::memory_order_relaxed);
        mEntries[index].notify.store(notify, std::memory_order_relaxed);
        mPendingMask |= uint64_t(1) << index;
    }
    // Pushes, with one notify flag, the updates `next(i, index, value)` gives for each i
    // below count (false: none for that i): as push would one by one, with the pending
    // bits collected on the way.
    template <class Next>
    void pushEach(int32_t count, bool notify, Next&& next)
    {
        uint32_t const limit = mParameterCount < CAPACITY ? mParameterCount : CAPACITY;
        // In two halves: 64-bit shifts are long in 32-bit code.
        uint32_t low = 0;
        uint32_t high = 0;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t index = 0;
            double value = 0.0;
            if (!next(i, index, value) || index >= limit) {
                continue;
            }
            mEntries[index].value.store(value, std::memory_order_relaxed);
            mEntries[index].notify.store(notify, std::memory_order_relaxed);
            uint32_t const bit = uint32_t(1) << (index & 31);
            low |= index < 32 ? bit : 0;
            high |= index < 32 ? 0 : bit;
        }
        mPendingMask |= uint64_t(high) << 32 | low;
    }
    void publish() override;
    void drain(void* context, Callback callback) override;

private:
    Entry mEntries[CAPACITY];
    uint64_t mPendingMask = 0;   // audio thread only
    uint64_t mPublishedMask = 0; // written by the producer while mPublished is 0
};

// Up to 4096 parameters: a bit per index in 64-bit words, and a summary word with a bit
// per word that may hold set bits, so that draining visits only set bits.
class MediumProcessorToEditorParamUpdateQueue final : public ProcessorToEditorParamUpdateQueue {
public:
    static constexpr uint32_t CAPACITY = 4096;

    uint32_t getCapacity() const override { return CAPACITY; }
    void setParameterCount(uint32_t count) override;
    void push(uint32_t index, double value, bool notify) override;
    void publish() override;
    void drain(void* context, Callback callback) override;

private:
    std::unique_ptr<Entry[]> mEntries;
    uint16_t mWordCount = 0;
    std::unique_ptr<uint64_t[]> mPendingWords;
    std::unique_ptr<uint64_t[]> mPublishedWords;
    uint64_t mPendingSummary = 0;
    uint64_t mPublishedSummary = 0;
};

// Any number of parameters: lists of the changed indices in the order they first
// changed. Both lists and an index-to-position table are sized by setParameterCount, so
// pushing never allocates and finds an index's element at once.
class SlowProcessorToEditorParamUpdateQueue final : public ProcessorToEditorParamUpdateQueue {
public:
    static constexpr uint32_t CAPACITY = 0xFFFFFFFF;

    uint32_t getCapacity() const override { return CAPACITY; }
    void setParameterCount(uint32_t count) override;
    void push(uint32_t index, double value, bool notify) override;
    void publish() override;
    void drain(void* context, Callback callback) override;

private:
    struct Update {
        uint32_t index;
        double value;
        bool notify;
    };
    static constexpr uint32_t NOT_PENDING = 0xFFFFFFFF;

    std::vector<Update> mPending;
    std::vector<Update> mPublishedUpdates;
    std::vector<uint32_t> mPendingPositions; // per index: its element of mPending, or NOT_PENDING
};

// Sizes the owner's queue for a parameter count (main thread, while the owner does not
// process): a queue that serves the count and is not more than 64 times too large is
// kept; else a new one is made (small below 64, medium below 4096, slow below 262144)
// or, from 262144 on, the slot becomes empty. Throws std::bad_alloc with the slot
// unchanged.
void chooseParamUpdateQueue(std::unique_ptr<ProcessorToEditorParamUpdateQueue>& slot, uint32_t count);
