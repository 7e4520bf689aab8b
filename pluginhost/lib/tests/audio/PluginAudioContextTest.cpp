/*
 * Checks how an audio context maps channels and events onto blocks of shared memory, and how it
 * sorts and bounds the records. The fixture brings up a two-block segment for each test and can
 * start a helper process that reads or writes the same memory. Tests build a bus state, attach a
 * context and then pick a block with setAudioThreadIndex; before that, shared channel pointers are
 * null and no event can be allocated. The last two tests run without the segment: they cover the
 * static sort and the block size limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/core/InvalidArgumentException.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/PluginNativeAudioContext.h"
#include "plugin/instance/PluginIOState.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;

// The override counts calls and does not forward to the base, so a test can tell a real rebind
// from a call that found the block already bound.
class CountingNativeContext : public PluginNativeAudioContext {
public:
    using PluginNativeAudioContext::PluginNativeAudioContext;
    void bindBusBuffers() override { ++mBindCount; }
    int mBindCount = 0;
};

// Lays the buses out over consecutive channels: counts {128, 2} give a first bus at channel 0 and
// a second at channel 128. The last bus argument is true just for the first bus, because result is
// still empty when it is evaluated.
SmartPtr<PluginIOState> makeState(std::vector<int32_t> inputs, std::vector<int32_t> outputs)
{
    auto buses = [](std::vector<int32_t> const& counts) {
        PluginIOState::Buses result;
        int32_t first = 0;
        for (int32_t channels : counts) {
            result.emplace_back(new PluginAudioBus(String(), first, channels, result.empty()));
            first += channels;
        }
        return result;
    };
    return SmartPtr<PluginIOState>(new PluginIOState(buses(inputs), buses(outputs), false, false, false, false, 0));
}

SmartPtr<TestAudioContext> makeContext(PluginIOState& state, int32_t blockSize = 256)
{
    SmartPtr<TestAudioContext> context(new TestAudioContext(blockSize, state));
    state.setAudioContext(context);
    return context;
}

std::vector<int16_t> offsetsOf(uint8_t const* records, int32_t count)
{
    std::vector<int16_t> offsets;
    for (int32_t i = 0; i < count; ++i) {
        offsets.push_back(Block::read<int16_t>(records + i * Block::EVENT_SIZE + Block::EVENT_OFFSET));
    }
    return offsets;
}

class PluginAudioContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginAudioThreadContextManager::initServer(2);
        mManager = PluginAudioThreadContextManager::getInstance();
        mBase = mManager->getBaseAddress();
    }
    void TearDown() override { PluginAudioThreadContextManager::shutdown(); }

    std::string peer(char const* mode, int block)
    {
        ProcessResult result = runProcess({testBinaryDirectory() + "/hostrig_shm_peer", mode,
                                           mManager->getSharedMemory()->getName().getStdString(), std::to_string(block)});
        // A failed run is reported by EXPECT because ASSERT needs a function returning void; the
        // helper's output is returned either way.
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    PluginAudioThreadContextManager* mManager = nullptr;
    uint8_t* mBase = nullptr;
};

} // namespace

TEST_F(PluginAudioContextTest, readsAndWritesABlockSharedWithAnotherProcess)
{
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mBase) % 32, 0u);
    // Written as plain numbers so that a change of the layout fails here instead of moving along
    // with the constants. 2949280 is a multiple of 32 (92165 * 32), so block 1 keeps the alignment
    // checked for block 0.
    EXPECT_EQ(mManager->getBlock(1), mBase + 2949280);
    peer("write", 1);
    EXPECT_EQ(Block::read<int32_t>(mBase + 2949280 + 2949248), 4) << "block 1's input-event count";

    SmartPtr<PluginIOState> state = makeState({2}, {2});
    SmartPtr<TestAudioContext> context = makeContext(*state);
    context->setAudioThreadIndex(1);
    EXPECT_EQ(context->getBoundBlockIndex(), 1);
    ASSERT_EQ(context->getInputChannels()[0], reinterpret_cast<float*>(mBase + 2949280));
    EXPECT_EQ(context->getInputChannels()[0][3], 0.25f);
    EXPECT_EQ(context->getInputEventCount(), 4);
    EXPECT_EQ(context->getParameterChangeCount(), 65536) << "a count beyond the area is clamped";
    EXPECT_EQ(Block::read<uint16_t>(context->getParameterChange(0) + Block::CHANGE_PARAMETER), 9);
    EXPECT_EQ(Block::read<double>(context->getTransport()), 48000.0);

    context->setEventsNeedSorting(true);
    context->sortEvents();
    EXPECT_FALSE(context->getEventsNeedSorting());
    // Two events share offset 5 and both must survive the sort. The payload and the leading double
    // are checked as well, because a sort that moved offsets alone would give the same list.
    EXPECT_EQ(offsetsOf(context->getInputEvent(0), 4), (std::vector<int16_t>{0, 3, 5, 5}));
    EXPECT_EQ(Block::read<int32_t>(context->getInputEvent(0) + Block::EVENT_PAYLOAD), 101) << "records move whole";
    EXPECT_EQ(Block::read<double>(context->getInputEvent(1)), 4.5);

    uint8_t* event = context->allocateEvent();
    ASSERT_NE(event, nullptr);
    Block::write<uint16_t>(event + Block::EVENT_KIND, 3);
    Block::write<int16_t>(event + Block::EVENT_OFFSET, 7);
    context->getOutputChannels()[1][2] = 0.5f;
    context->clearAudioThreadIndex();
    EXPECT_EQ(peer("read", 1), "outputs 1 kind 3 offset 7 sample 0.500\n");
    EXPECT_EQ(peer("read", 0), "outputs 0 kind 0 offset 0 sample 0.000\n") << "block 0 untouched";
}

TEST_F(PluginAudioContextTest, channelsBeyond128UsePrivateAlignedBuffers)
{
    SmartPtr<PluginIOState> state = makeState({128, 2}, {1});
    SmartPtr<TestAudioContext> context = makeContext(*state, 5);
    EXPECT_EQ(context->getRoundedBlockSize(), 8);
    // Held by reference: the context rewrites the vector's entries on a bind, and a copy would go
    // on showing the null of channel 127.
    std::vector<float*> const& inputs = context->getInputChannels();
    ASSERT_EQ(inputs.size(), 130u);
    EXPECT_EQ(inputs[0], nullptr) << "null before the first binding";
    float* const private128 = inputs[128];
    float* const private129 = inputs[129];
    ASSERT_NE(private128, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(private128) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(private129) % 32, 0u);

    context->setAudioThreadIndex(0);
    EXPECT_EQ(inputs[127], reinterpret_cast<float*>(mBase + 127 * 4096));
    context->setAudioThreadIndex(1);
    EXPECT_EQ(inputs[127], reinterpret_cast<float*>(mBase + 2949280 + 127 * 4096));
    EXPECT_EQ(inputs[128], private128);
    EXPECT_EQ(inputs[129], private129);

    // Clearing writes the rounded block size: 32 bytes per output channel.
    float* output = context->getOutputChannels()[0];
    // The ninth sample is a guard: clearing the 8 floats that a block size of 5 rounds up to must
    // leave it at 1.
    std::fill(output, output + 9, 1.0f);
    context->clearOutputBuffers();
    EXPECT_EQ(std::count(output, output + 8, 0.0f), 8);
    EXPECT_EQ(output[8], 1.0f);
}

TEST_F(PluginAudioContextTest, rebindingTheSameBlockIsFree)
{
    SmartPtr<PluginIOState> state = makeState({1}, {1});
    SmartPtr<TestAudioContext> context = makeContext(*state);
    SmartPtr<CountingNativeContext> native(new CountingNativeContext(*state));
    EXPECT_EQ(context->getNativeContext(), native.get());
    context->setAudioThreadIndex(0);
    // Clearing drops the thread index to -1 but keeps the bound block, so taking block 0 again
    // costs no bind and the count stays at 1; block 1 then raises it to 2.
    context->clearAudioThreadIndex();
    EXPECT_EQ(context->getAudioThreadIndex(), -1);
    context->setAudioThreadIndex(0);
    EXPECT_EQ(native->mBindCount, 1);
    context->setAudioThreadIndex(1);
    EXPECT_EQ(native->mBindCount, 2);
    // A block index the segment does not have leaves the context unbound.
    context->setAudioThreadIndex(2);
    EXPECT_EQ(context->getAudioThreadIndex(), -1);
    EXPECT_EQ(context->getBoundBlockIndex(), 1);
    EXPECT_EQ(native->mBindCount, 2);
}

TEST_F(PluginAudioContextTest, outputEventsStopAtTheCapacityAndCountsFromTheEngineAreChecked)
{
    SmartPtr<PluginIOState> state = makeState({}, {});
    SmartPtr<TestAudioContext> context = makeContext(*state);
    EXPECT_EQ(context->allocateEvent(), nullptr) << "unbound";
    EXPECT_EQ(context->getInputEventCount(), 0);
    context->setAudioThreadIndex(0);
    // One free slot is left: the first call takes record 4095 and raises the count to 4096, the
    // second finds the area full. A negative count is refused too, since it would place the record
    // before the area.
    Block::write<int32_t>(mBase + Block::OUTPUT_EVENT_COUNT, 4095);
    EXPECT_EQ(context->allocateEvent(), mBase + Block::OUTPUT_EVENTS + 4095 * 40);
    EXPECT_EQ(context->allocateEvent(), nullptr);
    EXPECT_EQ(Block::read<int32_t>(mBase + Block::OUTPUT_EVENT_COUNT), 4096);
    Block::write<int32_t>(mBase + Block::OUTPUT_EVENT_COUNT, -3);
    EXPECT_EQ(context->allocateEvent(), nullptr);
    Block::write<int32_t>(mBase + Block::INPUT_EVENT_COUNT, -1);
    EXPECT_EQ(context->getInputEventCount(), 0);
    context->sortEvents(); // nothing to sort, and nothing read out of range
    // Input counts are forced into 0 to 4096 when read, as the other process may write any number
    // there: -1 reads as 0 and 1 << 30 as 4096.
    Block::write<int32_t>(mBase + Block::INPUT_EVENT_COUNT, 1 << 30);
    EXPECT_EQ(context->getInputEventCount(), 4096);
}

TEST(PluginAudioContextSortTest, sortsEveryShapeOfInput)
{
    std::mt19937 random(7);
    // Each record carries three times its offset in another field, so a record torn apart by the
    // sort shows up. Equal offsets carry equal values, which means the order among ties is not
    // checked.
    auto check = [](std::vector<int16_t> offsets) {
        std::vector<uint8_t> records(offsets.size() * 40);
        for (size_t i = 0; i < offsets.size(); ++i) {
            Block::write<int16_t>(&records[i * 40 + 34], offsets[i]);
            Block::write<int32_t>(&records[i * 40 + 8], offsets[i] * 3); // travels with its record
        }
        PluginAudioContext::sortEventRecords(records.data(), static_cast<int32_t>(offsets.size()));
        std::vector<int16_t> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(offsetsOf(records.data(), static_cast<int32_t>(offsets.size())), sorted);
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(Block::read<int32_t>(&records[i * 40 + 8]), sorted[i] * 3);
        }
    };
    check({});
    check({4});
    check({5, 0, 5, 3});
    std::vector<int16_t> descending(4096);
    for (int i = 0; i < 4096; ++i) {
        // Runs from 2000 down to -2095, so offsets below zero must be compared as signed numbers.
        descending[i] = static_cast<int16_t>(2000 - i);
    }
    check(descending);
    check(std::vector<int16_t>(1000, 7));
    std::vector<int16_t> mixed(3000);
    for (int16_t& offset : mixed) {
        offset = static_cast<int16_t>(static_cast<int>(random() % 200) - 100);
    }
    check(mixed);
    // Median-of-three killer shape: sorted with the extremes moved to the middle.
    std::vector<int16_t> organPipe(2048);
    for (int i = 0; i < 2048; ++i) {
        // Climbs from 0 to 1023 and falls back to 0, with indexes 1023 and 1024 both at 1023, so
        // each value occurs twice.
        organPipe[i] = static_cast<int16_t>(i < 1024 ? i : 2047 - i);
    }
    check(organPipe);
}

TEST(PluginAudioContextSizeTest, refusesBlockSizesTheSharedBuffersCannotHold)
{
    SmartPtr<PluginIOState> state = makeState({1}, {1});
    // A channel has 4096 bytes in the block, which is 1024 floats; 1025 would run into the next
    // channel.
    EXPECT_THROW(TestAudioContext(1025, *state), base::core::InvalidArgumentException);
    EXPECT_THROW(TestAudioContext(0, *state), base::core::InvalidArgumentException);
    EXPECT_NO_THROW(TestAudioContext(1024, *state));
}
