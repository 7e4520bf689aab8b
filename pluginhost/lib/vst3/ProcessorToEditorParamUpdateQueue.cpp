/*
 * Carries parameter changes from a pushing side to a draining side in batches. A push records the
 * latest value for an index as pending, publish turns the pending set into the published one when
 * mayPublish allows it, and drain passes that set to a callback and marks it drained. The small
 * and medium queues track changed indexes as bits over shared atomic entries, while the slow queue
 * swaps lists of complete updates. chooseParamUpdateQueue selects among them by parameter count.
 */
#include "vst3/ProcessorToEditorParamUpdateQueue.h"

#include <algorithm>
#include <utility>

namespace {

// The largest count that gets a queue; above it chooseParamUpdateQueue leaves the slot null.
constexpr uint32_t MAX_QUEUED_PARAMETERS = 0x3FFFF;

// Calls `visit` with every set bit of a mask, lowest first.
template <class Visit>
void forEachBit(uint64_t mask, Visit&& visit)
{
    while (mask != 0) {
        visit(static_cast<uint32_t>(__builtin_ctzll(mask)));
        // Clears the lowest set bit: 1100 & 1011 gives 1000 in binary, so the loop runs once per
        // set bit.
        mask &= mask - 1;
    }
}

} // namespace

void SmallProcessorToEditorParamUpdateQueue::setParameterCount(uint32_t count)
{
    mParameterCount = count;
    mPendingMask = 0;
    mPublishedMask = 0;
    resetPublished();
}

void SmallProcessorToEditorParamUpdateQueue::publish()
{
    // When publishing is not possible yet, the pending bits stay set and go out with a later
    // publish.
    if (mPendingMask == 0 || !mayPublish()) {
        return;
    }
    mPublishedMask = mPendingMask;
    mPendingMask = 0;
    markPublished();
}

void SmallProcessorToEditorParamUpdateQueue::drain(void* context, Callback callback)
{
    if (!hasPublished()) {
        return;
    }
    forEachBit(mPublishedMask, [&](uint32_t index) {
        Entry const& entry = mEntries[index];
        callback(context, index, entry.value.load(std::memory_order_relaxed),
                 entry.notify.load(std::memory_order_relaxed));
    });
    markDrained();
}

void MediumProcessorToEditorParamUpdateQueue::setParameterCount(uint32_t count)
{
    // With no parameters the arrays are released, and push then rejects every index because none
    // is below 0.
    if (count == 0) {
        mEntries.reset();
        mPendingWords.reset();
        mPublishedWords.reset();
        mWordCount = 0;
        mParameterCount = 0;
        mPendingSummary = 0;
        mPublishedSummary = 0;
        resetPublished();
        return;
    }
    count = std::min(count, CAPACITY);
    // Rounds up to whole 64-bit words: 64 parameters need 1 word, 65 need 2.
    auto const words = static_cast<uint16_t>((count + 63) / 64);
    // Everything is made before anything is replaced, so a failure leaves the queue as it was.
    auto entries = std::make_unique<Entry[]>(count);
    auto pending = std::make_unique<uint64_t[]>(words);
    auto published = std::make_unique<uint64_t[]>(words);
    mEntries = std::move(entries);
    mPendingWords = std::move(pending);
    mPublishedWords = std::move(published);
    mWordCount = words;
    mParameterCount = count;
    mPendingSummary = 0;
    mPublishedSummary = 0;
    resetPublished();
}

void MediumProcessorToEditorParamUpdateQueue::push(uint32_t index, double value, bool notify)
{
    if (index >= mParameterCount) {
        return;
    }
    mEntries[index].value.store(value, std::memory_order_relaxed);
    mEntries[index].notify.store(notify, std::memory_order_relaxed);
    // Index 130 sets bit 2 of word 2, and the summary then gets bit 2 to say that word 2 has
    // changes.
    mPendingWords[index / 64] |= uint64_t(1) << (index % 64);
    mPendingSummary |= uint64_t(1) << (index / 64);
}

void MediumProcessorToEditorParamUpdateQueue::publish()
{
    if (mPendingSummary == 0 || !mayPublish()) {
        return;
    }
    // Swapping the pointers hands the batch over without copying or allocating.
    std::swap(mPendingWords, mPublishedWords);
    mPublishedSummary = mPendingSummary;
    mPendingSummary = 0;
    // The array swapped in still holds the bits of an earlier batch; left there, they would be
    // published again as new changes.
    std::fill_n(mPendingWords.get(), mWordCount, 0);
    markPublished();
}

void MediumProcessorToEditorParamUpdateQueue::drain(void* context, Callback callback)
{
    if (!hasPublished()) {
        return;
    }
    // The summary lets the drain visit just the words with changes, and updates arrive in
    // ascending index order.
    forEachBit(mPublishedSummary, [&](uint32_t word) {
        forEachBit(mPublishedWords[word], [&](uint32_t bit) {
            uint32_t const index = word * 64 + bit;
            // Entries are not part of the swap, so a value pushed after publish may already be
            // seen here. Its bit is in the pending set, so it is delivered again with a later
            // batch.
            Entry const& entry = mEntries[index];
            callback(context, index, entry.value.load(std::memory_order_relaxed),
                     entry.notify.load(std::memory_order_relaxed));
        });
    });
    markDrained();
}

void SlowProcessorToEditorParamUpdateQueue::setParameterCount(uint32_t count)
{
    // Each index is pending at most once, so a list of `count` elements never grows.
    std::vector<Update> pending;
    std::vector<Update> published;
    std::vector<uint32_t> positions(count, NOT_PENDING);
    pending.reserve(count);
    published.reserve(count);
    mPending = std::move(pending);
    mPublishedUpdates = std::move(published);
    mPendingPositions = std::move(positions);
    mParameterCount = count;
    resetPublished();
}

void SlowProcessorToEditorParamUpdateQueue::push(uint32_t index, double value, bool notify)
{
    if (index >= mParameterCount) {
        return;
    }
    // Maps an index to its place in mPending. A repeated push overwrites that update, so the list
    // keeps the order of first pushes and holds one update per index.
    uint32_t& position = mPendingPositions[index];
    if (position != NOT_PENDING) {
        mPending[position].value = value;
        mPending[position].notify = notify;
        return;
    }
    position = static_cast<uint32_t>(mPending.size());
    mPending.push_back(Update{index, value, notify});
}

void SlowProcessorToEditorParamUpdateQueue::publish()
{
    if (mPending.empty() || !mayPublish()) {
        return;
    }
    // Must run before the swap, while mPending still names the indexes to reset. Touching just
    // those avoids clearing the whole table, and a stale position would make a later push write to
    // the wrong element.
    for (Update const& update : mPending) {
        mPendingPositions[update.index] = NOT_PENDING;
    }
    // Both vectors were reserved for the full count and clear keeps the capacity, so push does not
    // allocate after the swap.
    std::swap(mPending, mPublishedUpdates);
    mPending.clear();
    markPublished();
}

void SlowProcessorToEditorParamUpdateQueue::drain(void* context, Callback callback)
{
    if (!hasPublished()) {
        return;
    }
    for (Update const& update : mPublishedUpdates) {
        callback(context, update.index, update.value, update.notify);
    }
    markDrained();
}

void chooseParamUpdateQueue(std::unique_ptr<ProcessorToEditorParamUpdateQueue>& slot, uint32_t count)
{
    // Keeps the current queue unless it is too small or far too large. With a capacity of 640,
    // counts from 10 to 640 reuse it and 9 leads to a new choice.
    if (slot != nullptr && slot->getCapacity() >= count && count >= slot->getCapacity() / 64) {
        slot->setParameterCount(count);
        return;
    }
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> queue;
    if (count < SmallProcessorToEditorParamUpdateQueue::CAPACITY) {
        queue = std::make_unique<SmallProcessorToEditorParamUpdateQueue>();
    } else if (count < MediumProcessorToEditorParamUpdateQueue::CAPACITY) {
        queue = std::make_unique<MediumProcessorToEditorParamUpdateQueue>();
    } else if (count <= MAX_QUEUED_PARAMETERS) {
        queue = std::make_unique<SlowProcessorToEditorParamUpdateQueue>();
    }
    if (queue != nullptr) {
        queue->setParameterCount(count);
    }
    // The slot is replaced only after the new queue is set up, so a failed allocation leaves the
    // old one in place.
    slot = std::move(queue);
}
