/*
 * Checks how engine event and transport records, laid out as raw bytes, become the structures a
 * VST2 plug-in reads, and how the buffer holding those events grows and is kept per audio thread.
 * The conversion tests write a record field by field, pass it to Vst2EventConversion and read back
 * the event list or VstTimeInfo as a plug-in would. Events come back through the common VstEvent
 * header, so a test has to know which kind it added before casting. The thread buffers are static
 * state, which is why their test ends by resizing them to zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2EventConversion.h"

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

// One engine event in its fixed-size byte form. The bytes start at zero, so a test sets just the
// fields its case needs.
struct Record {
    uint8_t bytes[Block::EVENT_SIZE] = {};

    Record(uint16_t kind, int16_t offset)
    {
        Block::write<uint16_t>(bytes + Block::EVENT_KIND, kind);
        Block::write<int16_t>(bytes + Block::EVENT_OFFSET, offset);
    }
    // Channel and key are stored unchecked as 16-bit values, so a case can carry ones MIDI cannot
    // express, such as channel 32 or key 200.
    static Record note(bool on, uint16_t channel, uint16_t key, float velocity, int16_t offset = 0)
    {
        Record record(on ? Records::NOTE_ON : Records::NOTE_OFF, offset);
        Block::write<uint16_t>(record.bytes + Records::EVENT_CHANNEL, channel);
        Block::write<uint16_t>(record.bytes + Records::EVENT_KEY, key);
        Block::write<float>(record.bytes + Records::EVENT_VELOCITY, velocity);
        return record;
    }
};

// The event must be a MIDI one, as its type is not checked here. The casts matter because midiData
// is plain char, signed on x86, where status 0x92 would otherwise read as -110.
std::vector<uint8_t> midiOf(VstEvent const* event)
{
    auto const* midi = reinterpret_cast<VstMidiEvent const*>(event);
    return {static_cast<uint8_t>(midi->midiData[0]), static_cast<uint8_t>(midi->midiData[1]),
            static_cast<uint8_t>(midi->midiData[2]), static_cast<uint8_t>(midi->midiData[3])};
}

} // namespace

TEST(Vst2EventBufferTest, aBlockWithMoreEventsThanEverGrowsOnceAndKeepsEveryEventValid)
{
    Vst2EventBuffer buffer;
    EXPECT_EQ(buffer.getCapacity(), 512u);
    // SysEx goes in first so that it is already stored when the buffer outgrows 512 entries, and
    // has to survive the move to more room.
    buffer.addSysex(7).dumpBytes = 3;
    for (int32_t index = 1; index < 600; ++index) {
        buffer.addMidi(index).midiData[1] = static_cast<char>(index & 0x7F);
    }
    // One SysEx and 599 MIDI events make 600, so a single doubling from 512 is enough.
    EXPECT_EQ(buffer.getCapacity(), 1024u);
    VstEvents const* events = buffer.getEvents();
    ASSERT_EQ(events->numEvents, 600);
    auto const* sysex = reinterpret_cast<VstMidiSysexEvent const*>(events->events[0]);
    EXPECT_EQ(sysex->type, kVstSysExType);
    EXPECT_EQ(sysex->byteSize, 32);
    EXPECT_EQ(sysex->dumpBytes, 3);
    EXPECT_EQ(sysex->deltaFrames, 7);
    for (int32_t index = 1; index < 600; ++index) {
        auto const* midi = reinterpret_cast<VstMidiEvent const*>(events->events[index]);
        ASSERT_EQ(midi->type, kVstMidiType);
        EXPECT_EQ(midi->byteSize, 32);
        EXPECT_EQ(midi->deltaFrames, index);
        // The data byte repeats every 128 events (599 gives 87), while deltaFrames is unique among
        // the MIDI events, so a misplaced event shows.
        EXPECT_EQ(midi->midiData[1], static_cast<char>(index & 0x7F));
    }
    // Clearing keeps the room: the next block of the same size allocates nothing.
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.getCapacity(), 1024u);
    // Slot 0 held the SysEx event before the clear, and a reused slot has to come back with zeroed
    // data.
    EXPECT_EQ(buffer.addMidi(0).midiData[1], 0);
}

TEST(Vst2EventBufferTest, theThreadBuffersFollowTheAudioThreadCount)
{
    Vst2EventBuffer::resizeThreadBuffers(3);
    Vst2EventBuffer* kept = Vst2EventBuffer::getThreadBuffer(1);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(Vst2EventBuffer::getThreadBuffer(2), nullptr);
    Vst2EventBuffer::resizeThreadBuffers(2);
    // Shrinking must leave the remaining buffers at their addresses, so a pointer fetched earlier
    // for index 1 still holds.
    EXPECT_EQ(Vst2EventBuffer::getThreadBuffer(1), kept);
    EXPECT_EQ(Vst2EventBuffer::getThreadBuffer(2), nullptr);
    EXPECT_EQ(Vst2EventBuffer::getThreadBuffer(-1), nullptr);
    EXPECT_THROW(Vst2EventBuffer::resizeThreadBuffers(-1), std::invalid_argument);
    EXPECT_THROW(Vst2EventBuffer::resizeThreadBuffers(1 << 24), std::length_error);
    Vst2EventBuffer::resizeThreadBuffers(0);
}

TEST(Vst2EventConversionTest, engineRecordsBecomeMidiEventsInsideTheBlock)
{
    Record raw(Records::MIDI, 5);
    raw.bytes[Records::EVENT_MIDI_STATUS] = 0xB1;
    raw.bytes[Records::EVENT_MIDI_STATUS + 1] = 7;
    raw.bytes[Records::EVENT_MIDI_STATUS + 2] = 100;
    struct Case {
        char const* what;
        Record record;
        std::vector<uint8_t> midi; // empty: skipped
    };
    // Expected bytes are the status with the channel in its low four bits, the key, the velocity
    // scaled to 127, and a zero: 0x90 with channel 2 gives 0x92, and 0.5 * 127 = 63.5 rounds to
    // 64. A note-on at velocity 0 is raised to 1 because MIDI reads such a message as a note-off.
    // With 256 frames the last valid offset is 255.
    Case const cases[] = {
        {"raw MIDI", raw, {0xB1, 7, 100, 0}},
        {"note on at velocity 0 stays on", Record::note(true, 2, 60, 0.0f), {0x92, 60, 1, 0}},
        {"note on at half velocity", Record::note(true, 0, 60, 0.5f), {0x90, 60, 64, 0}},
        {"note off at full velocity", Record::note(false, 15, 127, 1.0f), {0x8F, 127, 127, 0}},
        {"note off at velocity 0", Record::note(false, 0, 1, 0.0f), {0x80, 1, 0, 0}},
        {"NaN velocity", Record::note(true, 0, 1, NAN), {0x90, 1, 1, 0}},
        {"channel above 15", Record::note(true, 32, 60, 1.0f), {}},
        {"wildcard channel", Record::note(true, 0xFFFF, 60, 1.0f), {}},
        {"key above 127", Record::note(true, 0, 200, 1.0f), {}},
        {"offset at the block's end", Record::note(true, 0, 60, 1.0f, 256), {}},
        {"negative offset", Record::note(true, 0, 60, 1.0f, -1), {}},
        {"kind without a VST2 form", Record(Records::NOTE_CHOKE, 0), {}},
        {"SysEx for a plug-in that does not take it", Record(Records::SYSEX, 0), {}},
    };
    for (Case const& c : cases) {
        Vst2EventBuffer buffer;
        bool const added = Vst2EventConversion::addInputEvent(c.record.bytes, 256, false, buffer);
        EXPECT_EQ(added, !c.midi.empty()) << c.what;
        ASSERT_EQ(buffer.size(), c.midi.empty() ? 0u : 1u) << c.what;
        if (added) {
            EXPECT_EQ(midiOf(buffer.getEvents()->events[0]), c.midi) << c.what;
            // This reads one byte of the 16-bit offset, which is enough for the accepted rows,
            // whose offsets are 5 and 0.
            EXPECT_EQ(buffer.getEvents()->events[0]->deltaFrames, c.record.bytes[Block::EVENT_OFFSET]) << c.what;
        }
    }
}

TEST(Vst2EventConversionTest, sysExPointsIntoItsRecordAndNeverBeyond)
{
    Record record(Records::SYSEX, 3);
    // The record claims 200 SysEx bytes, but the event may expose just 16.
    record.bytes[Records::EVENT_SYSEX_LENGTH] = 200;
    Vst2EventBuffer buffer;
    ASSERT_TRUE(Vst2EventConversion::addInputEvent(record.bytes, 64, true, buffer));
    auto const* sysex = reinterpret_cast<VstMidiSysexEvent const*>(buffer.getEvents()->events[0]);
    EXPECT_EQ(sysex->type, kVstSysExType);
    EXPECT_EQ(sysex->deltaFrames, 3);
    EXPECT_EQ(sysex->dumpBytes, 16);
    // The dump is a pointer into the record, not a copy, so the record must outlive the plug-in's
    // use of the event.
    EXPECT_EQ(reinterpret_cast<uint8_t const*>(sysex->sysexDump), record.bytes + Block::EVENT_PAYLOAD);
}

TEST(Vst2EventConversionTest, theTransportRecordBecomesTheTimeInfo)
{
    uint8_t transport[Block::TRANSPORT_SIZE] = {};
    Block::write<double>(transport + Records::TRANSPORT_SAMPLE_RATE, 48000.0);
    Block::write<double>(transport + Records::TRANSPORT_TEMPO, 120.0);
    // The values deliberately need not agree: 96000 samples at 48 kHz and 120 BPM are 4 beats, not
    // 8.5, so a position derived from another field would fail.
    Block::write<double>(transport + Records::TRANSPORT_POSITION_BEATS, 8.5);
    Block::write<double>(transport + Records::TRANSPORT_BAR_START, 8.0);
    Block::write<double>(transport + Records::TRANSPORT_LOOP_START_BEATS, 4.0);
    Block::write<double>(transport + Records::TRANSPORT_LOOP_END_BEATS, 12.0);
    Block::write<double>(transport + Records::TRANSPORT_SYSTEM_TIME, 1.0e9);
    Block::write<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES, 96000);
    Block::write<int32_t>(transport + Records::TRANSPORT_INPUT_LATENCY, 64);
    Block::write<int32_t>(transport + Records::TRANSPORT_OUTPUT_LATENCY, 128);
    Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, 0x7F);
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, 3);
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR, 8);

    VstTimeInfo info;
    // Filling with 0xFF exposes any checked field that the conversion leaves unwritten, such as
    // smpteOffset, which must become 0.
    std::memset(&info, 0xFF, sizeof info);
    Vst2EventConversion::fillTimeInfo(transport, info);
    EXPECT_EQ(info.samplePos, 96000.0);
    EXPECT_EQ(info.sampleRate, 48000.0);
    EXPECT_EQ(info.nanoSeconds, 1.0e9);
    EXPECT_EQ(info.ppqPos, 8.5);
    EXPECT_EQ(info.tempo, 120.0);
    EXPECT_EQ(info.barStartPos, 8.0);
    EXPECT_EQ(info.cycleStartPos, 4.0);
    EXPECT_EQ(info.cycleEndPos, 12.0);
    EXPECT_EQ(info.timeSigNumerator, 3);
    EXPECT_EQ(info.timeSigDenominator, 8);
    EXPECT_EQ(info.smpteOffset, 0);
    EXPECT_EQ(info.samplesToNextClock, 0);
    // The engine's flags are not passed through unchanged: 0x7F yields 0x4F. The 0x3F80 part does
    // not come from them, as it is still expected below when they are 0.
    EXPECT_EQ(info.flags, 0x3F80 | 0x4F);
    EXPECT_EQ(Vst2EventConversion::inputLatency(transport), 64);
    EXPECT_EQ(Vst2EventConversion::outputLatency(transport), 128);

    // A stopped transport with no tempo and no time signature.
    Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, 0);
    Block::write<double>(transport + Records::TRANSPORT_TEMPO, 0.0);
    // The denominator stays 8 in the record, yet a zero numerator must replace the whole signature
    // with 4/4 and drop its valid flag.
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, 0);
    Vst2EventConversion::fillTimeInfo(transport, info);
    EXPECT_EQ(info.tempo, 110.0);
    EXPECT_EQ(info.timeSigNumerator, 4);
    EXPECT_EQ(info.timeSigDenominator, 4);
    EXPECT_EQ(info.flags, 0x3F80 & ~kVstTempoValid & ~kVstTimeSigValid);
}

TEST(Vst2EventConversionTest, theTailDecidesWhenAQuietPluginIsDone)
{
    struct Case {
        intptr_t tail;
        int32_t flags;
        uint32_t quietSamples;
        int32_t initialDelay;
        int32_t result;
    };
    // Result 0 means done. A tail of 1000 with a delay of 100 needs 1100 quiet samples, so 1024
    // still gives 2. A tail of 1 is done at once, while 0 stays at 2 however long the quiet,
    // unless effFlagsNoSoundInStop is set. Tails of 0x7FFFFFFF and -1 give 1 even at the largest
    // quiet count.
    for (Case const& c : {Case{1000, 0, 512, 0, 2}, Case{1000, 0, 1024, 0, 0}, Case{1000, 0, 1024, 100, 2},
                          Case{1, 0, 0, 0, 0}, Case{0, 0, 1 << 20, 0, 2}, Case{0, effFlagsNoSoundInStop, 0, 0, 0},
                          Case{0x7FFFFFFF, 0, UINT32_MAX, 0, 1}, Case{-1, 0, UINT32_MAX, 0, 1},
                          Case{10, 0, 100, -1, 2}}) {
        EXPECT_EQ(Vst2EventConversion::tailResult(c.tail, c.flags, c.quietSamples, c.initialDelay), c.result)
            << c.tail << " " << c.quietSamples << " " << c.initialDelay;
    }
}
