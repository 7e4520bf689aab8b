/*
 * Manages the channel and event memory of one audio context. In each direction, the first
 * CHANNEL_COUNT channels point into a block chosen by audio thread index, and any further channels
 * use private heap buffers that the context allocates and frees itself. The constructor sizes both
 * channel tables and allocates the private part; setAudioThreadIndex then fills in the block
 * pointers, so a successful bind has to come before event or low-channel access. Input event
 * records are sorted in place by their 16-bit offset, and output events are appended by raising a
 * count stored in the block.
 */
#include "plugin/audio/PluginAudioContext.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/core/InvalidArgumentException.h"
#include "base/core/StringBuilder.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/PluginNativeAudioContext.h"
#include "plugin/instance/PluginIOState.h"

namespace {

int32_t countChannels(std::vector<base::core::SmartPtr<PluginAudioBus>> const& buses)
{
    int32_t count = 0;
    for (base::core::SmartPtr<PluginAudioBus> const& bus : buses) {
        count += bus->getChannelCount();
    }
    return count;
}

int16_t offsetOf(uint8_t const* record)
{
    return SharedAudioBlock::read<int16_t>(record + SharedAudioBlock::EVENT_OFFSET);
}

uint8_t* recordAt(uint8_t* records, int32_t index)
{
    return records + index * SharedAudioBlock::EVENT_SIZE;
}

// The two records must be different, since memcpy does not allow overlapping ranges; the callers
// here always pass distinct indices.
void swapRecords(uint8_t* a, uint8_t* b)
{
    uint8_t temp[SharedAudioBlock::EVENT_SIZE];
    std::memcpy(temp, a, sizeof(temp));
    std::memcpy(a, b, sizeof(temp));
    std::memcpy(b, temp, sizeof(temp));
}

// Restores the max-heap below root, assuming both subtrees are already heaps. The larger child
// moves up until the parent is at least as large or has no child inside count.
void siftDown(uint8_t* records, int32_t root, int32_t count)
{
    for (;;) {
        int32_t child = 2 * root + 1;
        if (child >= count) {
            return;
        }
        if (child + 1 < count && offsetOf(recordAt(records, child)) < offsetOf(recordAt(records, child + 1))) {
            ++child;
        }
        if (offsetOf(recordAt(records, root)) >= offsetOf(recordAt(records, child))) {
            return;
        }
        swapRecords(recordAt(records, root), recordAt(records, child));
        root = child;
    }
}

void heapSort(uint8_t* records, int32_t count)
{
    for (int32_t i = count / 2 - 1; i >= 0; --i) {
        siftDown(records, i, count);
    }
    // The root holds the largest offset, so it is swapped to the end and the heap shrinks by one,
    // which leaves the records in ascending order.
    for (int32_t end = count - 1; end > 0; --end) {
        swapRecords(records, recordAt(records, end));
        siftDown(records, 0, end);
    }
}

// Quicksort with median-of-three pivots down to ranges of 16, heapsort once the
// depth limit is reached; the final insertion sort finishes the small ranges.
void introSortLoop(uint8_t* records, int32_t count, int32_t depthLimit)
{
    while (count > 16) {
        if (depthLimit == 0) {
            heapSort(records, count);
            return;
        }
        --depthLimit;
        uint8_t* first = records;
        uint8_t* middle = recordAt(records, count / 2);
        uint8_t* last = recordAt(records, count - 1);
        // These three swaps leave first <= middle <= last, so the end records act as sentinels and
        // the scans below need no bounds checks.
        if (offsetOf(middle) < offsetOf(first)) {
            swapRecords(middle, first);
        }
        if (offsetOf(last) < offsetOf(first)) {
            swapRecords(last, first);
        }
        if (offsetOf(last) < offsetOf(middle)) {
            swapRecords(last, middle);
        }
        // The pivot is kept by value because a later swap may move the middle record.
        int16_t const pivot = offsetOf(middle);
        int32_t i = 0;
        int32_t j = count - 1;
        for (;;) {
            // Both scans stop on offsets equal to the pivot, which keeps runs of duplicates
            // balanced: 20 equal records end with i = 10 and j = 9, so the split is 10 and 10.
            while (offsetOf(recordAt(records, i)) < pivot) {
                ++i;
            }
            while (pivot < offsetOf(recordAt(records, j))) {
                --j;
            }
            if (i >= j) {
                break;
            }
            swapRecords(recordAt(records, i), recordAt(records, j));
            ++i;
            --j;
        }
        // Records up to j are now <= pivot and those after it are >= pivot. The right part is
        // handled by recursion and the left by the loop, both with the reduced depth limit.
        int32_t const split = j + 1;
        introSortLoop(recordAt(records, split), count - split, depthLimit);
        count = split;
    }
}

void insertionSort(uint8_t* records, int32_t count)
{
    uint8_t temp[SharedAudioBlock::EVENT_SIZE];
    for (int32_t i = 1; i < count; ++i) {
        int16_t const key = offsetOf(recordAt(records, i));
        int32_t j = i - 1;
        if (offsetOf(recordAt(records, j)) <= key) {
            continue;
        }
        // The record is saved first because shifting larger ones up by a slot overwrites its
        // position.
        std::memcpy(temp, recordAt(records, i), sizeof(temp));
        while (j >= 0 && offsetOf(recordAt(records, j)) > key) {
            std::memcpy(recordAt(records, j + 1), recordAt(records, j), sizeof(temp));
            --j;
        }
        std::memcpy(recordAt(records, j + 1), temp, sizeof(temp));
    }
}

} // namespace

// Rounds the frame count up to a multiple of four, so 5 becomes 8 and 64 stays 64.
PluginAudioContext::PluginAudioContext(int32_t blockSize, PluginIOState& state)
    : mBlockSize(blockSize), mRoundedBlockSize((blockSize + 3) & ~3)
{
    if (blockSize < 1 || blockSize > SharedAudioBlock::MAX_FRAMES) {
        throw base::core::InvalidArgumentException(base::core::String(
            base::core::StringBuilder("Invalid block size for an audio context: ").append(blockSize)));
    }
    // Entries start as null, so cleanup after a partial allocation can pass every private slot to
    // free.
    mInputChannels.assign(static_cast<std::size_t>(countChannels(state.getInputBuses())), nullptr);
    mOutputChannels.assign(static_cast<std::size_t>(countChannels(state.getOutputBuses())), nullptr);
    // A constructor that throws never gets its destructor run, so the buffers allocated so far
    // have to be released here.
    try {
        allocatePrivateBuffers(mInputChannels, mRoundedBlockSize);
        allocatePrivateBuffers(mOutputChannels, mRoundedBlockSize);
    } catch (...) {
        freePrivateBuffers(mInputChannels);
        freePrivateBuffers(mOutputChannels);
        throw;
    }
}

PluginAudioContext::~PluginAudioContext()
{
    freePrivateBuffers(mInputChannels);
    freePrivateBuffers(mOutputChannels);
}

// Starts at CHANNEL_COUNT because lower channels live in the block. Each buffer is stored in the
// table as soon as it is ready, so the constructor's handler can find it if a later allocation
// throws.
void PluginAudioContext::allocatePrivateBuffers(std::vector<float*>& table, int32_t roundedBlockSize)
{
    for (std::size_t c = SharedAudioBlock::CHANNEL_COUNT; c < table.size(); ++c) {
        void* buffer = std::aligned_alloc(SharedAudioBlock::ALIGNMENT,
                                          std::max<std::size_t>(SharedAudioBlock::ALIGNMENT, roundedBlockSize * sizeof(float)));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(buffer, 0, static_cast<std::size_t>(roundedBlockSize) * sizeof(float));
        table[c] = static_cast<float*>(buffer);
    }
}

// Leaves the entries below CHANNEL_COUNT alone: they point into the block and did not come from
// aligned_alloc, so they must not reach free.
void PluginAudioContext::freePrivateBuffers(std::vector<float*>& table)
{
    for (std::size_t c = SharedAudioBlock::CHANNEL_COUNT; c < table.size(); ++c) {
        std::free(table[c]);
        table[c] = nullptr;
    }
}

void PluginAudioContext::setAudioThreadIndex(int32_t index)
{
    mAudioThreadIndex = index;
    // The pointers already refer to this block, for example when the same index returns after
    // clearAudioThreadIndex, which keeps the binding.
    if (index == mBoundBlockIndex) {
        return;
    }
    PluginAudioThreadContextManager* manager = PluginAudioThreadContextManager::getInstance();
    uint8_t* block = manager != nullptr ? manager->getBlock(index) : nullptr;
    if (block == nullptr) {
        // No such block: stay unbound rather than point into memory that is not ours.
        mAudioThreadIndex = -1;
        return;
    }
    mBoundBlockIndex = index;
    std::size_t const inputs = std::min<std::size_t>(mInputChannels.size(), SharedAudioBlock::CHANNEL_COUNT);
    for (std::size_t c = 0; c < inputs; ++c) {
        mInputChannels[c] = reinterpret_cast<float*>(block + SharedAudioBlock::INPUT_CHANNELS + c * SharedAudioBlock::CHANNEL_BYTES);
    }
    std::size_t const outputs = std::min<std::size_t>(mOutputChannels.size(), SharedAudioBlock::CHANNEL_COUNT);
    for (std::size_t c = 0; c < outputs; ++c) {
        mOutputChannels[c] = reinterpret_cast<float*>(block + SharedAudioBlock::OUTPUT_CHANNELS + c * SharedAudioBlock::CHANNEL_BYTES);
    }
    if (mInputEventCapacity > 0) {
        mInputEvents = block + SharedAudioBlock::INPUT_EVENTS;
        mInputEventCount = block + SharedAudioBlock::INPUT_EVENT_COUNT;
    }
    if (mOutputEventCapacity > 0) {
        mOutputEvents = block + SharedAudioBlock::OUTPUT_EVENTS;
        mOutputEventCount = block + SharedAudioBlock::OUTPUT_EVENT_COUNT;
    }
    mParameterChanges = block + SharedAudioBlock::PARAMETER_CHANGES;
    mParameterChangeCount = block + SharedAudioBlock::PARAMETER_CHANGE_COUNT;
    mTransport = block + SharedAudioBlock::TRANSPORT;
    // Comes last so that the channel tables and event pointers already refer to the new block.
    if (mNativeContext) {
        mNativeContext->bindBusBuffers();
    }
}

void PluginAudioContext::clearAudioThreadIndex()
{
    mAudioThreadIndex = -1;
}

// Limits a count read from the block to 0..capacity, so it cannot drive a loop past the event
// array: with capacity 8, -3 gives 0 and 500 gives 8. A null pointer counts as no events.
int32_t PluginAudioContext::readCount(uint8_t const* count, int32_t capacity)
{
    if (count == nullptr) {
        return 0;
    }
    return std::clamp(SharedAudioBlock::read<int32_t>(count), 0, capacity);
}

void PluginAudioContext::sortEvents()
{
    mEventsNeedSorting = false;
    int32_t const count = getInputEventCount();
    if (count > 1) {
        sortEventRecords(mInputEvents, count);
    }
}

void PluginAudioContext::sortEventRecords(uint8_t* records, int32_t count)
{
    if (count < 2) {
        return;
    }
    // Computes the floor of log2, and twice that is the depth limit: 100 records give 6, hence a
    // limit of 12 before heapsort takes over.
    int32_t log2 = 0;
    for (int32_t n = count; n > 1; n >>= 1) {
        ++log2;
    }
    introSortLoop(records, count, 2 * log2);
    insertionSort(records, count);
}

void PluginAudioContext::clearOutputBuffers()
{
    for (float* channel : mOutputChannels) {
        if (channel != nullptr) {
            std::memset(channel, 0, static_cast<std::size_t>(mRoundedBlockSize) * sizeof(float));
        }
    }
}

// Reserves the next output slot and returns it for the caller to fill, or null when unbound or
// full. With capacity 4 and a count of 3, it stores 4 and returns slot 3; the next call returns
// null.
uint8_t* PluginAudioContext::allocateEvent()
{
    if (mOutputEventCount == nullptr) {
        return nullptr;
    }
    // The engine resets the count; a value it left out of range counts as full.
    int32_t const count = SharedAudioBlock::read<int32_t>(mOutputEventCount);
    if (count < 0 || count >= mOutputEventCapacity) {
        return nullptr;
    }
    // The count goes up before the record is written, so a caller that gets a slot has to fill it.
    SharedAudioBlock::write<int32_t>(mOutputEventCount, count + 1);
    return getOutputEvent(count);
}

void PluginAudioContext::setNativeContext(PluginNativeAudioContext* context)
{
    mNativeContext = context;
}
