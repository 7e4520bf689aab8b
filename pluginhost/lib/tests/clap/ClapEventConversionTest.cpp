/*
 * Checks the translation between the engine's event records, which lie in a shared memory block,
 * and CLAP events, in both directions. For input, tests write Record bytes into the block, convert
 * them into mList and compare each event as a line of text from describe(). For output, they push
 * CLAP events into a queue, let writeOutputEvents append records to the block and read the fields
 * back. TestParameters stands between both ways as the lookup from list position or id to a value
 * range. The remaining tests cover transport, rounding, the block result and the bus pointers,
 * which become valid only once a context is bound to a thread index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "clap/ClapEventConversion.h"
#include "clap/ClapEventList.h"
#include "clap/ClapNativeAudioContext.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Conversion = ClapEventConversion;

// One engine record, built field by field.
struct Record {
    // Zero-filled, so a field that a case leaves out reads as 0 and not as whatever was on the
    // stack.
    uint8_t bytes[Block::EVENT_SIZE] = {};

    // The kinds used below are 0 MIDI, 1 SysEx, 2 note-on, 3 note-off, 4 choke, 5 note end, 6
    // expression, 7 gesture and 8 parameter value. The offset is signed, so a case can place an
    // event before the block.
    Record(uint16_t kind, int16_t offset)
    {
        Block::write<uint16_t>(bytes + Block::EVENT_KIND, kind);
        Block::write<int16_t>(bytes + Block::EVENT_OFFSET, offset);
    }
    template <class T>
    Record& set(uint32_t at, T value)
    {
        // T sets the width of the field, which is why callers name it: a bare literal such as 0xF0
        // would be deduced as int and would write over the bytes behind a one-byte field.
        Block::write<T>(bytes + at, value);
        return *this;
    }
    Record& midi(uint8_t status, uint8_t data1, uint8_t data2)
    {
        return set<uint8_t>(8, status).set<uint8_t>(9, data1).set<uint8_t>(10, data2);
    }
    Record& note(int32_t id, uint16_t channel, uint16_t key)
    {
        // Channel and key are unsigned here, so the wildcard is 0xFFFF, which a CLAP event shows
        // as -1.
        return set<int32_t>(Records::EVENT_NOTE_ID, id).set<uint16_t>(Records::EVENT_CHANNEL, channel).set<uint16_t>(Records::EVENT_KEY, key);
    }
};

// A CLAP event as the plug-in would print it.
std::string describe(clap_event_header const* header)
{
    char text[160];
    // Each CLAP event struct begins with its header, so the type found there decides which struct
    // the pointer may be cast to. A cast that does not match the type would read past the event.
    switch (header->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE: {
        auto const* e = reinterpret_cast<clap_event_note const*>(header);
        snprintf(text, sizeof text, "t=%u %s id=%d port=%d ch=%d key=%d vel=%g", header->time,
                 header->type == CLAP_EVENT_NOTE_ON ? "on" : header->type == CLAP_EVENT_NOTE_OFF ? "off" : "choke",
                 e->note_id, e->port_index, e->channel, e->key, e->velocity);
        break;
    }
    case CLAP_EVENT_NOTE_EXPRESSION: {
        auto const* e = reinterpret_cast<clap_event_note_expression const*>(header);
        snprintf(text, sizeof text, "t=%u expression %d id=%d ch=%d key=%d value=%g", header->time, e->expression_id,
                 e->note_id, e->channel, e->key, e->value);
        break;
    }
    case CLAP_EVENT_MIDI: {
        auto const* e = reinterpret_cast<clap_event_midi const*>(header);
        snprintf(text, sizeof text, "t=%u midi %02X %02X %02X", header->time, e->data[0], e->data[1], e->data[2]);
        break;
    }
    case CLAP_EVENT_MIDI_SYSEX: {
        auto const* e = reinterpret_cast<clap_event_midi_sysex const*>(header);
        // Reads the first data byte, so the event needs a valid buffer with at least one byte in
        // it.
        snprintf(text, sizeof text, "t=%u sysex %u first=%02X", header->time, e->size, e->buffer[0]);
        break;
    }
    case CLAP_EVENT_PARAM_VALUE:
    case CLAP_EVENT_PARAM_MOD: {
        auto const* e = reinterpret_cast<clap_event_param_value const*>(header);
        snprintf(text, sizeof text, "t=%u %s %u note=%d port=%d ch=%d key=%d %g", header->time,
                 header->type == CLAP_EVENT_PARAM_VALUE ? "value" : "mod", e->param_id, e->note_id, e->port_index,
                 e->channel, e->key, e->value);
        break;
    }
    default:
        snprintf(text, sizeof text, "t=%u type %u", header->time, header->type);
    }
    // Describing an event is a check as well: the size in its header must match the size the queue
    // expects for that type, whatever text the caller compares.
    EXPECT_EQ(header->size, ClapEventQueue::getTypeSize(*header)) << text;
    return text;
}

// Walks the list by index, in the order a plug-in would read it, so comparing the result tests the
// order of events as well as their contents.
std::vector<std::string> describeAll(ClapEventList const& list)
{
    std::vector<std::string> result;
    for (uint32_t i = 0; i < list.size(); ++i) {
        result.push_back(describe(list.get(i)));
    }
    return result;
}

// Parameters of the tests: list positions 0 and 2 are described (1 was skipped by a
// scan), ids 10 and 30.
class TestParameters : public Conversion::Parameters {
public:
    TestParameters()
    {
        // The map is keyed by list position, not by id. The gap at position 1 and the range that
        // does not start at 0 are both needed: they show a failed lookup and the scaling with an
        // offset minimum.
        mInfos[0] = info(10, -12, 12);
        mInfos[2] = info(30, 0, 1);
    }
    Conversion::ParameterRange const* findByListIndex(uint32_t listIndex) const override
    {
        auto found = mInfos.find(listIndex);
        return found == mInfos.end() ? nullptr : &found->second;
    }
    // Searches by id and hands back the list position along with the range. On a miss the three
    // outputs stay untouched, so a caller may use them only after true.
    bool findById(clap_id id, int32_t& listIndex, double& minimum, double& maximum) const override
    {
        for (auto const& [index, described] : mInfos) {
            if (described.id == id) {
                listIndex = static_cast<int32_t>(index);
                minimum = described.minimum;
                maximum = described.maximum;
                return true;
            }
        }
        return false;
    }

private:
    static Conversion::ParameterRange info(clap_id id, double minimum, double maximum)
    {
        // The cookie is an invented pointer, id + 1000, that is only compared and must not be
        // dereferenced. It differs for each parameter, so a mix-up between two descriptions shows.
        return Conversion::ParameterRange{id, reinterpret_cast<void*>(static_cast<uintptr_t>(id + 1000)), minimum,
                                          maximum};
    }
    std::map<uint32_t, Conversion::ParameterRange> mInfos;
};

// A bound audio context on block 0 of shared memory of this process.
class ClapEventConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager must exist before its block can be fetched. The buses come before the
        // context, which is built from the state, and the thread index is bound last, once state
        // and context know each other.
        PluginAudioThreadContextManager::initServer(1);
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
        mState = new PluginIOState();
        mState->getInputBuses().emplace_back(new PluginAudioBus(String(), 0, 2, true));
        mState->getOutputBuses().emplace_back(new PluginAudioBus(String(), 0, 2, true));
        mContext = new TestAudioContext(64, *mState);
        mState->setAudioContext(mContext);
        mContext->setAudioThreadIndex(0);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The context is unbound and detached before the manager shuts
        // down, because the block it was bound to came from that manager.
        mContext->clearAudioThreadIndex();
        mState->setAudioContext(nullptr);
        PluginAudioThreadContextManager::shutdown();
    }

    void setInputEvents(std::vector<Record> const& records)
    {
        // Records lie back to back from INPUT_EVENTS at a fixed stride, and the count tells the
        // converter where to stop. Nothing here checks the capacity, so a test must keep its list
        // within it.
        for (size_t i = 0; i < records.size(); ++i) {
            std::memcpy(mBlock + Block::INPUT_EVENTS + i * Block::EVENT_SIZE, records[i].bytes, Block::EVENT_SIZE);
        }
        Block::write<int32_t>(mBlock + Block::INPUT_EVENT_COUNT, static_cast<int32_t>(records.size()));
    }

    // Parameter-change records: (list index, time, normalized, modulation, key, channel).
    void setParameterChanges(std::vector<std::tuple<uint16_t, uint16_t, double, uint8_t, int8_t, int8_t>> const& changes)
    {
        for (size_t i = 0; i < changes.size(); ++i) {
            uint8_t* at = mBlock + Block::PARAMETER_CHANGES + i * Block::PARAMETER_CHANGE_SIZE;
            // A test may fill this area twice, so each record is cleared first. Otherwise bytes
            // that are not written below could survive from the earlier call.
            std::memset(at, 0, Block::PARAMETER_CHANGE_SIZE);
            auto const& [index, time, value, modulation, key, channel] = changes[i];
            Block::write<uint16_t>(at + Block::CHANGE_PARAMETER, index);
            Block::write<uint16_t>(at + Block::CHANGE_OFFSET, time);
            Block::write<double>(at + Block::CHANGE_VALUE, value);
            // The same note id goes into each change, which is why the expected lines all say
            // note=42.
            Block::write<int32_t>(at + Block::CHANGE_NOTE_ID, 42);
            Block::write<uint8_t>(at + Block::CHANGE_IS_MODULATION, modulation);
            Block::write<int8_t>(at + Block::CHANGE_KEY, key);
            Block::write<int8_t>(at + Block::CHANGE_CHANNEL, channel);
        }
        Block::write<int32_t>(mBlock + Block::PARAMETER_CHANGE_COUNT, static_cast<int32_t>(changes.size()));
    }

    int32_t outputCount() const { return Block::read<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT); }
    // The index is not compared with the count, so check outputCount() before reading a record.
    uint8_t const* output(int32_t index) const { return mBlock + Block::OUTPUT_EVENTS + index * Block::EVENT_SIZE; }

    uint8_t* mBlock = nullptr;
    SmartPtr<PluginIOState> mState;
    SmartPtr<TestAudioContext> mContext;
    ClapEventList mList;
    TestParameters mParameters;
};

} // namespace

// Converts one record at a time for a 64-frame block. Offsets are pulled into that block: -5
// becomes 0 and 3000 becomes 63, the last frame.
TEST_F(ClapEventConversionTest, engineEventsReachThePlugInInItsDialect)
{
    struct Case {
        char const* what;
        // SysEx data starts at byte 8 and its length sits at byte 24, which leaves room for 16
        // data bytes. A stated length of 200 is therefore cut to 16.
        Record record;
        // The CLAP dialect turns MIDI notes into note events with velocity / 127, so 0x7F gives 1
        // and 0xFF is held at 1. The MIDI dialects go the other way: 0.5 * 127 = 63.5 rounds to
        // 64, which is 0x40. A note-on of velocity 0 is sent as 1, because MIDI reads a note-on
        // with velocity 0 as a note-off.
        uint32_t dialect;
        char const* expected; // null: nothing reaches the plug-in
    };
    // A velocity or pressure that is not a number must reach the plug-in as 0.
    float const nan = std::nanf("");
    // Expression values change scale on the way. Volume is cubed and capped at 4, so 0.5 gives
    // 0.125 and 2 gives 4 instead of 8. Pan 0 becomes 0.5, tuning 200 is held at 120 and
    // brightness -1 at 0. Engine kinds 3 and 4 become CLAP ids 5 and 6, because CLAP has vibrato
    // and expression in between. The event carries note id -1 although the record says 9, so
    // channel and key name the note.
    Case const cases[] = {
        {"MIDI note-on with velocity 0 stays a note-on", Record(0, 3).midi(0x90, 0x3C, 0x00), CLAP_NOTE_DIALECT_CLAP,
         "t=3 on id=-1 port=0 ch=0 key=60 vel=0"},
        {"MIDI note-off", Record(0, 0).midi(0x83, 0x40, 0x7F), CLAP_NOTE_DIALECT_CLAP, "t=0 off id=-1 port=0 ch=3 key=64 vel=1"},
        {"MIDI velocity beyond 127", Record(0, 0).midi(0x91, 0x40, 0xFF), CLAP_NOTE_DIALECT_CLAP, "t=0 on id=-1 port=0 ch=1 key=64 vel=1"},
        {"a controller stays MIDI", Record(0, 0).midi(0xB0, 0x07, 0x64), CLAP_NOTE_DIALECT_CLAP, "t=0 midi B0 07 64"},
        {"MIDI dialect keeps MIDI notes", Record(0, 0).midi(0x90, 0x3C, 0x10), CLAP_NOTE_DIALECT_MIDI, "t=0 midi 90 3C 10"},
        {"note-on of velocity 0 in MIDI", Record(2, 5).note(7, 0, 60).set<float>(16, 0.0f), CLAP_NOTE_DIALECT_MIDI,
         "t=5 midi 90 3C 01"},
        {"note-off rounds half away from zero", Record(3, 0).note(7, 2, 60).set<float>(16, 0.5f), CLAP_NOTE_DIALECT_MIDI_MPE,
         "t=0 midi 82 3C 40"},
        {"CLAP note-on", Record(2, 1).note(7, 2, 61).set<float>(16, 0.25f), CLAP_NOTE_DIALECT_CLAP,
         "t=1 on id=7 port=0 ch=2 key=61 vel=0.25"},
        {"non-finite velocity", Record(2, 1).note(7, 2, 61).set<float>(16, nan), CLAP_NOTE_DIALECT_CLAP,
         "t=1 on id=7 port=0 ch=2 key=61 vel=0"},
        {"choke with wildcards, whatever the dialect", Record(4, 0).note(5, 0xFFFF, 300), CLAP_NOTE_DIALECT_MIDI,
         "t=0 choke id=5 port=0 ch=-1 key=127 vel=0"},
        {"SysEx length clamped to the record", Record(1, 2).set<uint8_t>(8, 0xF0).set<uint8_t>(24, 200), CLAP_NOTE_DIALECT_CLAP,
         "t=2 sysex 16 first=F0"},
        {"volume is cubed", Record(6, 0).note(9, 1, 60).set<float>(16, 0.5f).set<uint8_t>(20, 0), CLAP_NOTE_DIALECT_CLAP,
         "t=0 expression 0 id=-1 ch=1 key=60 value=0.125"},
        {"volume up to 4", Record(6, 0).note(9, 1, 60).set<float>(16, 2.0f).set<uint8_t>(20, 0), CLAP_NOTE_DIALECT_CLAP,
         "t=0 expression 0 id=-1 ch=1 key=60 value=4"},
        {"pan 0 is the centre", Record(6, 0).note(9, 1, 60).set<float>(16, 0.0f).set<uint8_t>(20, 1), CLAP_NOTE_DIALECT_CLAP,
         "t=0 expression 1 id=-1 ch=1 key=60 value=0.5"},
        {"tuning clamped", Record(6, 0).note(9, 1, 60).set<float>(16, 200.0f).set<uint8_t>(20, 2), CLAP_NOTE_DIALECT_CLAP,
         "t=0 expression 2 id=-1 ch=1 key=60 value=120"},
        {"brightness", Record(6, 0).note(9, 1, 60).set<float>(16, -1.0f).set<uint8_t>(20, 3), CLAP_NOTE_DIALECT_CLAP,
         "t=0 expression 5 id=-1 ch=1 key=60 value=0"},
        {"pressure NaN", Record(6, 0).note(9, 1, 60).set<float>(16, nan).set<uint8_t>(20, 4), CLAP_NOTE_DIALECT_CLAP,
         "t=0 expression 6 id=-1 ch=1 key=60 value=0"},
        {"negative offset", Record(0, -5).midi(0xB0, 1, 2), CLAP_NOTE_DIALECT_CLAP, "t=0 midi B0 01 02"},
        {"offset beyond the block", Record(0, 3000).midi(0xB0, 1, 2), CLAP_NOTE_DIALECT_CLAP, "t=63 midi B0 01 02"},
        {"note end", Record(5, 0).note(9, 1, 60), CLAP_NOTE_DIALECT_CLAP, nullptr},
        {"an output-only kind", Record(8, 0), CLAP_NOTE_DIALECT_CLAP, nullptr},
        {"an unknown kind", Record(77, 0), CLAP_NOTE_DIALECT_CLAP, nullptr},
    };
    for (Case const& c : cases) {
        mList.clear();
        // The return value is a fault mask. It stays 0 for the kinds that are dropped too, since
        // an ignored record is not reported as a fault.
        EXPECT_EQ(Conversion::pushInputEvent(c.record.bytes, 64, c.dialect, mList), 0u) << c.what;
        if (c.expected == nullptr) {
            EXPECT_EQ(mList.size(), 0u) << c.what;
        } else {
            EXPECT_EQ(describeAll(mList), std::vector<std::string>{c.expected}) << c.what;
        }
    }
}

TEST_F(ClapEventConversionTest, anExpressionKindOutsideTheProtocolIsSkippedAndReported)
{
    // The bad record, expression kind 9, stands between two good ones to show that the conversion
    // carries on after the fault.
    setInputEvents({Record(0, 0).midi(0xB0, 1, 2), Record(6, 1).note(1, 0, 60).set<uint8_t>(20, 9), Record(0, 2).midi(0xB0, 3, 4)});
    EXPECT_EQ(Conversion::convertInputEvents(*mContext, 64, CLAP_NOTE_DIALECT_CLAP, mList),
              uint32_t(Conversion::FAULT_UNKNOWN_EXPRESSION_KIND));
    EXPECT_EQ(describeAll(mList), (std::vector<std::string>{"t=0 midi B0 01 02", "t=2 midi B0 03 04"}));
}

TEST_F(ClapEventConversionTest, parameterChangesAreResolvedThroughTheListAndMergedWithNotes)
{
    setInputEvents({Record(0, 0).midi(0xB0, 1, 1), Record(0, 7).midi(0xB0, 2, 2), Record(0, 10).midi(0xB0, 3, 3)});
    // The changes are deliberately out of time order (10, 5, 1, 7), so the expected list also
    // proves that they are sorted while merging.
    setParameterChanges({
        {0, 10, 0.5, 0, -1, -1},      // value of -12..12
        {2, 5, 0.25, 1, 4, -1},       // modulation of 0..1, one key: port 0
        {1, 1, 0.5, 0, -1, -1},       // a list position without a description
        {0, 0x8000 | 7, 0.5, 1, 3, 2} // the no-echo bit is not part of the offset
    });
    ASSERT_EQ(Conversion::convertInputEvents(*mContext, 64, CLAP_NOTE_DIALECT_CLAP, mList), 0u);
    // Runs after convertInputEvents, because it merges into the events already in the list. The
    // unknown position 1 is left out without turning the result to false.
    EXPECT_TRUE(Conversion::convertParameterChanges(*mContext, 64, mParameters, mList));
    // A value is scaled and shifted: -12 + 0.5 * 24 = 0. A modulation is a distance, so it is only
    // scaled: 0.5 * 24 = 12. At equal times, 7 and 10 here, the parameter event comes before the
    // MIDI event, so the new value is in place first. The port is 0 as soon as a key or channel is
    // given and -1 when both are wildcards.
    std::vector<std::string> const expected = {
        "t=0 midi B0 01 01",
        "t=5 mod 30 note=42 port=0 ch=-1 key=4 0.25",
        "t=7 mod 10 note=42 port=0 ch=2 key=3 12",
        "t=7 midi B0 02 02",
        "t=10 value 10 note=42 port=-1 ch=-1 key=-1 0",
        "t=10 midi B0 03 03",
    };
    EXPECT_EQ(describeAll(mList), expected);
    // Index 1 counts in the merged order, where it is the modulation of parameter 30 at time 5.
    auto const* first = reinterpret_cast<clap_event_param_value const*>(mList.get(1));
    EXPECT_EQ(first->cookie, reinterpret_cast<void*>(uintptr_t(1030))) << "the description's cookie";

    mList.clear();
    // Neither position 1 nor 9 has a description, so nothing is left to merge and the list must
    // not switch to its merged form.
    setParameterChanges({{1, 0, 0.5, 0, -1, -1}, {9, 0, 0.5, 0, -1, -1}});
    EXPECT_FALSE(Conversion::convertParameterChanges(*mContext, 64, mParameters, mList));
    EXPECT_FALSE(mList.usesMerged());
}

TEST(ClapTransportTest, positionsBecomeFixedPointRoundedHalfAwayFromZero)
{
    struct Case {
        double value;
        int64_t expected;
    };
    // This is 2^31, the number of fixed-point steps in one beat or second, so 1.5 becomes
    // 3221225472.
    double const factor = 2147483648.0;
    // Large values are held at 4294967295 whole units. Multiplied by 2^31 that still fits a signed
    // 64-bit integer, while one unit more would be 2^63 and overflow. Infinity is held at the
    // bound like any large number, and only NaN becomes 0.
    Case const cases[] = {
        {1.5, 3221225472LL},
        {0.5 / factor, 1},
        {-0.5 / factor, -1},
        {0.49 / factor, 0},
        {std::nan(""), 0},
        {1e300, 4294967295LL * 2147483648LL},
        {-HUGE_VAL, -4294967295LL * 2147483648LL},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Conversion::toFixedPoint(c.value), c.expected) << c.value;
    }

    uint8_t record[Block::TRANSPORT_SIZE] = {};
    Block::write<double>(record + Records::TRANSPORT_TEMPO, 120.0);
    Block::write<double>(record + Records::TRANSPORT_POSITION_BEATS, 2.0);
    Block::write<double>(record + Records::TRANSPORT_POSITION_SECONDS, 1.0);
    Block::write<double>(record + Records::TRANSPORT_BAR_START, 1.0);
    // Loop positions are in the record from the start although the loop flag is not set yet, so
    // the first fill shows that the flag decides and not the presence of a value.
    Block::write<double>(record + Records::TRANSPORT_LOOP_START_BEATS, 4.0);
    Block::write<double>(record + Records::TRANSPORT_LOOP_END_SECONDS, std::nan(""));
    Block::write<int64_t>(record + Records::TRANSPORT_STEADY_TIME, 123456789012LL);
    Block::write<int32_t>(record + Records::TRANSPORT_BAR_NUMBER, 3);
    Block::write<uint16_t>(record + Records::TRANSPORT_TSIG_NUMERATOR, 6);
    Block::write<uint16_t>(record + Records::TRANSPORT_TSIG_DENOMINATOR, 8);
    Block::write<uint32_t>(record + Records::TRANSPORT_FLAGS, 1 | 32);
    clap_event_transport transport{};
    int64_t steady = 0;
    Conversion::fillTransport(record, transport, steady);
    EXPECT_EQ(transport.header.size, sizeof transport);
    EXPECT_EQ(transport.header.type, CLAP_EVENT_TRANSPORT);
    // The low four bits announce tempo, beat time, seconds and time signature, and are set
    // whatever the record's flags say. The record's bits 1 and 32 together give 0x10 and 0x20,
    // playing and recording.
    EXPECT_EQ(transport.flags, 0x0Fu | 0x10u | 0x20u);
    EXPECT_EQ(transport.tempo, 120.0);
    EXPECT_EQ(transport.song_pos_beats, 2 * CLAP_BEATTIME_FACTOR);
    EXPECT_EQ(transport.song_pos_seconds, CLAP_SECTIME_FACTOR);
    EXPECT_EQ(transport.bar_start, CLAP_BEATTIME_FACTOR);
    EXPECT_EQ(transport.bar_number, 3);
    EXPECT_EQ(transport.tsig_num, 6);
    EXPECT_EQ(transport.tsig_denom, 8);
    EXPECT_EQ(steady, 123456789012LL);
    EXPECT_EQ(transport.loop_start_beats, 0) << "no loop: the loop fields are 0";

    // Replaces the flags with the loop bit alone and fills the same struct again. The playing and
    // recording bits of the first fill must be gone, and the loop fields must now be taken over.
    Block::write<uint32_t>(record + Records::TRANSPORT_FLAGS, 16);
    Conversion::fillTransport(record, transport, steady);
    EXPECT_EQ(transport.flags, 0x0Fu | 0x40u);
    EXPECT_EQ(transport.loop_start_beats, 4 * CLAP_BEATTIME_FACTOR);
    EXPECT_EQ(transport.loop_end_seconds, 0) << "NaN becomes 0";
}

TEST(ClapTransportTest, positionRoundingMatchesTheLibraryRoundingAtTheEdges)
{
    // Within the bounds the result is llround's, at halves, next to them, around the
    // point where doubles stop having fractions, and at the bounds.
    double const factor = 2147483648.0;
    // The largest whole value that toFixedPoint does not cut. Beyond it the result would be the
    // bound and no longer match llround.
    double const limit = 4294967295.0;
    std::vector<double> values = {0.0, -0.0, limit, -limit, 1.0 / factor, 1e-300, -1e-300};
    // These are numbers of fixed-point steps, divided by the factor before use. Dividing by a
    // power of two is exact here, so the product inside the conversion hits the intended half
    // again. 4503599627370496 is 2^52, from where doubles have no fractions, and the value just
    // before it is the last one with a half.
    for (double const scaled : {0.5, 1.5, 2.5, 1e6 + 0.5, 4503599627370495.5, 4503599627370496.0,
                                9007199254740993.0, 4611686018427387904.0}) {
        for (double const sign : {1.0, -1.0}) {
            double const centre = sign * scaled;
            double below = centre;
            double above = centre;
            // The first step adds the centre itself, twice, and the next two add its nearest
            // neighbours on both sides.
            for (int step = 0; step < 3; ++step) {
                values.push_back(below / factor);
                values.push_back(above / factor);
                // Moves by one representable double. A fixed small step would vanish in the
                // rounding at 2^62 and be far too coarse near 0.5.
                below = std::nextafter(below, -HUGE_VAL);
                above = std::nextafter(above, HUGE_VAL);
            }
        }
    }
    // A fixed seed gives the same values on every run, so a failure can be repeated. The unsigned
    // arithmetic below wraps by definition.
    uint32_t seed = 12345;
    for (int i = 0; i < 10000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Halves and quarters of small and large beat positions.
        values.push_back(static_cast<int32_t>(seed) / 4.0 / factor * (i % 2 == 0 ? 1.0 : 65536.0));
        // The seed is below 2^32 and is only ever scaled down, so these values stay within the
        // bound while reaching very small magnitudes.
        values.push_back(std::ldexp(static_cast<double>(seed), -(i % 64)));
    }
    for (double const value : values) {
        EXPECT_EQ(Conversion::toFixedPoint(value), std::llround(value * factor)) << value;
    }
}

TEST_F(ClapEventConversionTest, outputEventsBecomeEngineRecords)
{
    ClapEventQueue queue(4096, 64, 1024);
    // Takes the event by value and passes on the address of that parameter, which is gone after
    // the call. The test therefore relies on the queue keeping its own copy. A failed ASSERT
    // leaves only this lambda, not the whole test.
    auto push = [&](auto event) { ASSERT_TRUE(queue.push(&event.header)); };
    auto note = [](uint16_t type, uint32_t time, int16_t channel, int16_t key, double velocity) {
        clap_event_note e{};
        e.header = clap_event_header{sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
        // The same id goes into each note, yet only the note end is expected to carry it into its
        // record. The note-on is written with -1.
        e.note_id = 77;
        e.channel = channel;
        e.key = key;
        e.velocity = velocity;
        return e;
    };
    auto expression = [](clap_note_expression id, double value) {
        clap_event_note_expression e{};
        e.header = clap_event_header{sizeof e, 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_EXPRESSION, 0};
        e.expression_id = id;
        // Channel 40 is out of range on purpose: an expression is held at channel 15, whereas a
        // note-off on channel 16 is dropped.
        e.channel = 40;
        e.key = 60;
        e.value = value;
        return e;
    };
    auto param = [](uint16_t type, clap_id id, double value, uint32_t flags) {
        clap_event_param_value e{};
        e.header = clap_event_header{sizeof e, 2, CLAP_CORE_EVENT_SPACE_ID, type, flags};
        e.param_id = id;
        e.value = value;
        return e;
    };
    auto gesture = [](uint16_t type, clap_id id) {
        clap_event_param_gesture e{};
        e.header = clap_event_header{sizeof e, 2, CLAP_CORE_EVENT_SPACE_ID, type, 0};
        e.param_id = id;
        return e;
    };
    // Sixteen bytes from F0 to F7 fill a record's payload exactly. The seventeenth is there only
    // so that the oversized event points at real memory.
    uint8_t sysexBytes[17] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF7, 0};
    auto sysex = [&](uint32_t size) {
        clap_event_midi_sysex e{};
        e.header = clap_event_header{sizeof e, 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI_SYSEX, 0};
        e.buffer = sysexBytes;
        e.size = size;
        return e;
    };
    clap_event_midi midi{};
    midi.header = clap_event_header{sizeof midi, 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    midi.data[0] = 0xB1;
    midi.data[1] = 7;
    midi.data[2] = 99;
    clap_event_note foreign = note(CLAP_EVENT_NOTE_ON, 2, 0, 60, 1);
    // An otherwise valid note-on, so the foreign event space is the only reason for dropping it.
    foreign.header.space_id = 9;

    // Each line: what the record holds, or nothing for a dropped event.
    push(note(CLAP_EVENT_NOTE_ON, 1, 3, 60, 1.5));                // kind 2 velocity 1
    push(note(CLAP_EVENT_NOTE_ON, 1, 3, 128, 1));                 // dropped: key
    push(note(CLAP_EVENT_NOTE_OFF, 1, 16, 60, 1));                // dropped: channel
    push(note(CLAP_EVENT_NOTE_OFF, 1, 0, 60, std::nan("")));      // dropped: not finite
    push(note(CLAP_EVENT_NOTE_CHOKE, 1, -1, -1, 0));              // kind 4 wildcards
    push(note(CLAP_EVENT_NOTE_END, 2, 1, 62, 0));                 // kind 5 with the note id
    push(expression(CLAP_NOTE_EXPRESSION_PAN, 1.0));              // kind 6 pan 1, channel 15
    push(expression(CLAP_NOTE_EXPRESSION_VIBRATO, 0.5));          // dropped
    push(expression(CLAP_NOTE_EXPRESSION_TUNING, HUGE_VAL));      // dropped: not finite
    push(param(CLAP_EVENT_PARAM_VALUE, 10, 6, 0));                // kind 8 index 0, 0.75, recorded
    push(param(CLAP_EVENT_PARAM_VALUE, 30, 2, CLAP_EVENT_DONT_RECORD)); // kind 8 index 2, 1, not recorded
    push(param(CLAP_EVENT_PARAM_VALUE, 99, 0.5, 0));              // dropped: unknown id
    push(param(CLAP_EVENT_PARAM_MOD, 10, 0.5, 0));                // dropped: modulation
    push(gesture(CLAP_EVENT_PARAM_GESTURE_BEGIN, 30));            // kind 7
    push(gesture(CLAP_EVENT_PARAM_GESTURE_END, 31));              // dropped: unknown id
    push(midi);                                                   // kind 0
    push(sysex(16));                                              // kind 1, 16 bytes
    push(sysex(17));                                              // dropped: too long for a record
    push(foreign);                                                // dropped: another space

    Conversion::OutputReport report;
    Conversion::writeOutputEvents(queue, mParameters, *mContext, report);
    // Dropping events is not a fault. The times are pushed in ascending order, so the report has
    // to stay empty although 10 of the 19 events are left out.
    EXPECT_EQ(report.faults, 0u);
    ASSERT_EQ(outputCount(), 9);
    std::vector<uint16_t> kinds;
    for (int32_t i = 0; i < outputCount(); ++i) {
        kinds.push_back(Block::read<uint16_t>(output(i) + Block::EVENT_KIND));
    }
    EXPECT_EQ(kinds, (std::vector<uint16_t>{2, 4, 5, 6, 8, 8, 7, 0, 1}));
    auto at = [&](int32_t i, uint32_t offset) { return output(i) + offset; };
    EXPECT_EQ(Block::read<float>(at(0, Records::EVENT_VELOCITY)), 1.0f);
    EXPECT_EQ(Block::read<int32_t>(at(0, Records::EVENT_NOTE_ID)), -1);
    EXPECT_EQ(Block::read<uint16_t>(at(0, Records::EVENT_CHANNEL)), 3);
    EXPECT_EQ(Block::read<uint16_t>(at(1, Records::EVENT_KEY)), 0xFFFF);
    EXPECT_EQ(Block::read<int32_t>(at(2, Records::EVENT_NOTE_ID)), 77);
    EXPECT_EQ(Block::read<int16_t>(at(2, Block::EVENT_OFFSET)), 2);
    EXPECT_EQ(Block::read<float>(at(3, Records::EVENT_EXPRESSION_VALUE)), 1.0f);
    EXPECT_EQ(Block::read<uint8_t>(at(3, Records::EVENT_EXPRESSION_KIND)), 1);
    EXPECT_EQ(Block::read<uint16_t>(at(3, Records::EVENT_CHANNEL)), 15);
    EXPECT_EQ(Block::read<uint32_t>(at(4, Records::EVENT_PARAMETER_INDEX)), 0u);
    EXPECT_EQ(Block::read<double>(at(4, Records::EVENT_NORMALIZED)), 0.75);
    EXPECT_EQ(Block::read<uint8_t>(at(4, Records::EVENT_RECORD)), 1);
    // A parameter record carries both the plug-in's id and the engine's list position, here 30 and
    // 2, so both are checked.
    EXPECT_EQ(Block::read<uint32_t>(at(5, Records::EVENT_PARAMETER_ID)), 30u);
    EXPECT_EQ(Block::read<uint32_t>(at(5, Records::EVENT_PARAMETER_INDEX)), 2u);
    EXPECT_EQ(Block::read<double>(at(5, Records::EVENT_NORMALIZED)), 1.0);
    EXPECT_EQ(Block::read<uint8_t>(at(5, Records::EVENT_RECORD)), 0);
    EXPECT_EQ(Block::read<uint32_t>(at(6, Records::EVENT_PARAMETER_INDEX)), 2u);
    EXPECT_EQ(Block::read<uint8_t>(at(7, Records::EVENT_MIDI_STATUS)), 0xB1);
    EXPECT_EQ(Block::read<uint8_t>(at(7, Records::EVENT_MIDI_STATUS + 2)), 99);
    EXPECT_EQ(Block::read<uint8_t>(at(8, Records::EVENT_SYSEX_LENGTH)), 16);
    EXPECT_EQ(std::memcmp(at(8, Block::EVENT_PAYLOAD), sysexBytes, 16), 0);
}

TEST_F(ClapEventConversionTest, unsortedOutputIsReportedOnceAndDelayed)
{
    ClapEventQueue queue(4096, 64, 1024);
    // Each time is raised to the latest one before it: 5, 3, 9, 2 becomes 5, 5, 9, 9. Events keep
    // the order in which they were pushed and the offsets never run backwards.
    for (uint32_t time : {5u, 3u, 9u, 2u}) {
        clap_event_midi midi{};
        midi.header = clap_event_header{sizeof midi, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        ASSERT_TRUE(queue.push(&midi.header));
    }
    Conversion::OutputReport report;
    Conversion::writeOutputEvents(queue, mParameters, *mContext, report);
    EXPECT_EQ(report.faults, uint32_t(Conversion::FAULT_UNSORTED_OUTPUT));
    // The step from 9 to 2 is out of order as well, but the report keeps the first pair, 3 after
    // 5.
    EXPECT_EQ(report.unsortedTime, 3u);
    EXPECT_EQ(report.unsortedPrevious, 5u) << "the first fault of the block";
    std::vector<int16_t> times;
    for (int32_t i = 0; i < outputCount(); ++i) {
        times.push_back(Block::read<int16_t>(output(i) + Block::EVENT_OFFSET));
    }
    EXPECT_EQ(times, (std::vector<int16_t>{5, 5, 9, 9}));
}

TEST_F(ClapEventConversionTest, aFullOutputAreaDropsTheRestAndGainNeedsANumber)
{
    // Sets the count by hand so that a single slot is free. The records before it are never
    // filled, as writing appends at the count and does not look at them.
    Block::write<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT, Block::EVENT_CAPACITY - 1);
    Conversion::writeGainAdjustment(std::nan(""), *mContext);
    EXPECT_EQ(outputCount(), Block::EVENT_CAPACITY - 1);
    Conversion::writeGainAdjustment(-3.5, *mContext);
    ASSERT_EQ(outputCount(), Block::EVENT_CAPACITY);
    uint8_t const* gain = output(Block::EVENT_CAPACITY - 1);
    EXPECT_EQ(Block::read<uint16_t>(gain + Block::EVENT_KIND), Records::GAIN_ADJUSTMENT);
    EXPECT_EQ(Block::read<double>(gain + Records::EVENT_GAIN), -3.5);
    Conversion::writeGainAdjustment(-1, *mContext);
    EXPECT_EQ(outputCount(), Block::EVENT_CAPACITY) << "full: dropped";
}

TEST(ClapBlockResultTest, statusesMapToTheEngineResult)
{
    struct Case {
        clap_process_status status;
        bool inputActive;
        bool editor;
        int32_t expected;
    };
    // Unknown statuses such as 99 and -1 are treated like a tail and give 2. An active input or
    // the editor flag lifts a result of 0 to 1, even after an error.
    Case const cases[] = {
        {CLAP_PROCESS_ERROR, false, false, 0},   {CLAP_PROCESS_CONTINUE, false, false, 1},
        {CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, false, false, 2}, {CLAP_PROCESS_TAIL, false, false, 2},
        {CLAP_PROCESS_SLEEP, false, false, 0},   {99, false, false, 2}, {-1, false, false, 2},
        {CLAP_PROCESS_SLEEP, false, true, 1},    {CLAP_PROCESS_ERROR, true, false, 1},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Conversion::blockResult(c.status, c.inputActive, c.editor), c.expected) << c.status;
    }
}

TEST_F(ClapEventConversionTest, busBuffersPointIntoTheBoundChannelTables)
{
    // Uses a state of its own with input buses of 2, 1 and 2 channels, which start at channels 0,
    // 2 and 3. The fixture's single bus could not show a wrong start.
    SmartPtr<PluginIOState> state(new PluginIOState());
    int32_t first = 0;
    for (int32_t channels : {2, 1, 2}) {
        state->getInputBuses().emplace_back(new PluginAudioBus(String(), first, channels, first == 0));
        first += channels;
    }
    state->getOutputBuses().emplace_back(new PluginAudioBus(String(), 0, 2, true));
    SmartPtr<TestAudioContext> context(new TestAudioContext(32, *state));
    // Has to come before the native context is built, because that one is given only the state and
    // must find the audio context through it.
    state->setAudioContext(context);
    SmartPtr<ClapNativeAudioContext> native(new ClapNativeAudioContext(nullptr, *state));
    EXPECT_EQ(context->getNativeContext(), native.get());
    // Held by reference across the binding below, so the later checks show that this same struct
    // is updated in place.
    clap_process& process = native->getProcess();
    EXPECT_EQ(process.frames_count, 32u);
    EXPECT_EQ(process.audio_inputs_count, 3u);
    EXPECT_EQ(process.audio_outputs_count, 1u);
    EXPECT_EQ(process.transport, &native->getTransport());
    EXPECT_EQ(native->getTransport().header.size, sizeof(clap_event_transport));
    EXPECT_EQ(process.audio_inputs[1].channel_count, 1u);
    EXPECT_EQ(process.audio_inputs[0].data32, nullptr) << "unbound";

    // Binding fills in the channel tables, and with them the bus pointers that were null until
    // now.
    context->setAudioThreadIndex(0);
    std::vector<float*> const& inputs = context->getInputChannels();
    EXPECT_EQ(process.audio_inputs[0].data32, inputs.data());
    EXPECT_EQ(process.audio_inputs[1].data32, inputs.data() + 2);
    EXPECT_EQ(process.audio_inputs[2].data32, inputs.data() + 3);
    // The second channel of the third bus is channel 3 + 1 = 4 overall, so its samples begin four
    // channel lengths into the block.
    EXPECT_EQ(process.audio_inputs[2].data32[1], reinterpret_cast<float*>(mBlock + 4 * Block::CHANNEL_BYTES));
    EXPECT_EQ(process.audio_outputs[0].data32[0], context->getOutputChannels()[0]);
    EXPECT_EQ(process.audio_inputs[0].data64, nullptr);
    context->clearAudioThreadIndex();
    state->setAudioContext(nullptr);
}
