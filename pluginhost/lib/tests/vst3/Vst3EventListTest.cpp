/*
 * Tests how engine event records become VST3 events, along with the event list, the per-thread
 * lists and the note id table that go with it. A test builds the bytes of one record, and the
 * fixture hands them to convertEngineEvent as part of a 64-frame block. The result shows up in two
 * places: note, expression and sysex events land in the list, while controllers, channel pressure,
 * pitch bend and program changes land in the fake instance. Both keep what they got until the test
 * clears them, so the fixture finds new events by comparing counts. The tests of the list, the
 * thread lists and the table use no fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "support/WatchedAllocations.h"
#include "vst3/Vst3EventConversion.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3ParameterChanges.h"

using Steinberg::int32;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::Vst::Event;
using Steinberg::Vst::INoteExpressionController;
using Steinberg::Vst::NoteExpressionTypeInfo;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

// One engine event record as the engine lays it out.
struct Record {
    // Zeroed, so a field that a test does not set reads as 0 rather than as stack garbage.
    uint8_t bytes[Block::EVENT_SIZE] = {};

    // The default position of 2.5 is what the note test expects back as ppqPosition.
    Record(uint16_t kind, int16_t offset, double position = 2.5)
    {
        Block::write<double>(bytes + Block::EVENT_POSITION, position);
        Block::write<uint16_t>(bytes + Block::EVENT_KIND, kind);
        Block::write<int16_t>(bytes + Block::EVENT_OFFSET, offset);
    }
    // The bytes go in unmasked, so a test can pass data bytes above 127 and see the conversion cut
    // them to 7 bits. The default offset matches the fixed one in note(), which lets one table of
    // cases mix both kinds and expect offset 5.
    static Record midi(uint8_t status, uint8_t data1, uint8_t data2, int16_t offset = 5)
    {
        Record record(Records::MIDI, offset);
        record.bytes[Records::EVENT_MIDI_STATUS] = status;
        record.bytes[Records::EVENT_MIDI_STATUS + 1] = data1;
        record.bytes[Records::EVENT_MIDI_STATUS + 2] = data2;
        return record;
    }
    // The velocity field also carries the value of a note expression, so one builder serves notes
    // and expressions. For plain notes the expression kind stays 0.
    static Record note(uint16_t kind, uint16_t channel, uint16_t key, float value, uint8_t expression = 0)
    {
        Record record(kind, 5);
        Block::write<uint16_t>(record.bytes + Records::EVENT_CHANNEL, channel);
        Block::write<uint16_t>(record.bytes + Records::EVENT_KEY, key);
        Block::write<float>(record.bytes + Records::EVENT_VELOCITY, value);
        record.bytes[Records::EVENT_EXPRESSION_KIND] = expression;
        return record;
    }
};

// A note expression controller with one info per channel-0 type it is given.
class FakeNoteExpressions : public INoteExpressionController {
public:
    // Set by the test before a conversion; the position in this vector is the index the conversion
    // asks for.
    std::vector<NoteExpressionTypeInfo> infos;

    Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const, void**) override
    {
        return Steinberg::kNoInterface;
    }
    // The test owns this object on its stack, so the counts are constant and a release destroys
    // nothing.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    // Channels other than 0 report no types, which lets a test compare a described volume with the
    // fallback curve in one run.
    int32 PLUGIN_API getNoteExpressionCount(int32 bus, Steinberg::int16 channel) override
    {
        return bus == 0 && channel == 0 ? static_cast<int32>(infos.size()) : 0;
    }
    Steinberg::tresult PLUGIN_API getNoteExpressionInfo(int32, Steinberg::int16, int32 index,
                                                        NoteExpressionTypeInfo& info) override
    {
        // at() throws on an index outside the vector, so a conversion that asks past the reported
        // count fails the test instead of reading stray memory.
        info = infos.at(static_cast<size_t>(index));
        return kResultOk;
    }
    Steinberg::tresult PLUGIN_API getNoteExpressionStringByValue(int32, Steinberg::int16,
                                                                 Steinberg::Vst::NoteExpressionTypeID,
                                                                 Steinberg::Vst::NoteExpressionValue,
                                                                 Steinberg::Vst::String128) override
    {
        return kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getNoteExpressionValueByString(int32, Steinberg::int16,
                                                                 Steinberg::Vst::NoteExpressionTypeID,
                                                                 Steinberg::Vst::TChar const*,
                                                                 Steinberg::Vst::NoteExpressionValue&) override
    {
        return kResultFalse;
    }
};

// The instance side of the conversion, recording what reaches it. Parameter ids are
// the position plus 100.
class FakeInstance : public Vst3EventConversion::Instance {
public:
    // The array has no initialiser of its own; -1 marks an entry without a parameter, which
    // lookUp() answers with false.
    FakeInstance() { std::fill(std::begin(special), std::end(special), -1); }
    // Gives back the reference that came with the new object; the queues are reference counted and
    // are not deleted directly.
    ~FakeInstance() override { changes->release(); }

    // The key packs the channel above the controller number: channel 2, controller 1 is (2 << 8) |
    // 1 = 513. Tests fill the map with the same formula. An unmapped pair leaves id untouched.
    bool getMidiControllerParameter(int32_t channel, int32_t controller, uint32_t& id) override
    {
        auto const found = controllers.find((channel << 8) | controller);
        if (found == controllers.end()) {
            return false;
        }
        id = found->second;
        return true;
    }
    bool getChannelPressureParameter(int32_t channel, uint32_t& id) override { return lookUp(channel, id); }
    // Pitch bend shares the array with channel pressure: pressure uses entries 0 to 15 and pitch
    // bend 16 to 31, so channel 0 bends through entry 16.
    bool getPitchBendParameter(int32_t channel, uint32_t& id) override { return lookUp(16 + channel, id); }
    // Ids 100 to 199 have a position, for example 105 gives 5. Others such as 500 give -1, which
    // stands for a parameter that can be automated but has no place in the editor's list.
    int32_t getParameterIndexForId(uint32_t id) override { return id >= 100 && id < 200 ? int32_t(id) - 100 : -1; }
    void pushParameterUpdate(int32_t position, double value, bool notify) override
    {
        pushes.emplace_back(position, value, notify);
    }
    // Keeps the first controller and drops later ones while one is pending. Nothing here clears
    // the flag, so the first one of a test stays.
    void queueLiveMidiControllerInput(int16_t channel, int16_t controller) override
    {
        if (!livePending) {
            live = {channel, controller};
            livePending = true;
        }
    }
    void queueProgramChange(int32_t index, int32_t sampleOffset) override { programs.emplace_back(index, sampleOffset); }
    Vst3ParameterChanges& getInputParameterChanges() override { return *changes; }
    INoteExpressionController* getNoteExpressionController() override { return expressions; }

    // Gathers the offset and value of the points queued for one id, in queue order. The id is
    // tested in the inner loop's condition, so a queue of another parameter contributes nothing.
    std::vector<std::pair<int32, double>> pointsOf(uint32_t id)
    {
        std::vector<std::pair<int32, double>> points;
        for (int32 i = 0; i < changes->getParameterCount(); ++i) {
            auto* queue = changes->getParameterData(i);
            for (int32 p = 0; queue->getParameterId() == id && p < queue->getPointCount(); ++p) {
                int32 offset;
                double value;
                queue->getPoint(p, offset, value);
                points.emplace_back(offset, value);
            }
        }
        return points;
    }

    std::map<int32_t, uint32_t> controllers;
    // Parameter ids by entry, channel pressure first and then pitch bend, 16 channels for each.
    int32_t special[32];
    Vst3ParameterChanges* changes = new Vst3ParameterChanges();
    INoteExpressionController* expressions = nullptr;
    std::vector<std::tuple<int32_t, double, bool>> pushes;
    std::pair<int16_t, int16_t> live{-1, -1};
    bool livePending = false;
    std::vector<std::pair<int32_t, int32_t>> programs;

private:
    bool lookUp(int32_t entry, uint32_t& id)
    {
        if (special[entry] == -1) {
            return false;
        }
        id = static_cast<uint32_t>(special[entry]);
        return true;
    }
};

// Holds one list and one fake instance for a whole test. Both pile up results across conversions,
// so a test that converts several records checks the sum of their parameter points and pushes.
class Vst3EventConversionTest : public ::testing::Test {
protected:
    // The list is reference counted; this drops the one reference the fixture got from new.
    ~Vst3EventConversionTest() override { mList->release(); }

    // Converts the record in a block of 64 frames and answers the events it added.
    std::vector<Event> convert(Record const& record)
    {
        // Events of earlier conversions stay in the list, so the count taken here marks where the
        // new ones begin.
        int32 const before = mList->getEventCount();
        Vst3EventConversion::convertEngineEvent(*mList, mInstance, record.bytes, 64);
        std::vector<Event> added;
        for (int32 i = before; i < mList->getEventCount(); ++i) {
            Event event{};
            EXPECT_EQ(kResultOk, mList->getEvent(i, event));
            added.push_back(event);
        }
        return added;
    }
    // For records that must give exactly one event. If there is none, the expectation fails and an
    // empty event comes back, so the caller's field checks do not read past an empty vector.
    Event convertOne(Record const& record)
    {
        std::vector<Event> const events = convert(record);
        EXPECT_EQ(1u, events.size());
        return events.empty() ? Event{} : events[0];
    }

    Vst3EventList* mList = new Vst3EventList();
    FakeInstance mInstance;
};

// The note id is derived from the note itself as channel * 256 + key, so a note-on and its
// note-off agree without a table.
TEST_F(Vst3EventConversionTest, NotesBecomeNoteEventsWithTheirIds)
{
    struct Case {
        Record record;
        uint16_t type;
        int16_t channel;
        int16_t pitch;
        float value; // velocity or pressure
        int32 noteId;
    };
    // Status 0x93 is a note-on for channel 3, and with key 60 its id is 3 * 256 + 60 = 828. MIDI
    // velocity is divided by 127. Engine notes carry a float instead, which is limited to 0..1:
    // 7.0 becomes 1.0 and NaN becomes 0.0.
    Case const cases[] = {
        {Record::midi(0x93, 60, 100), Event::kNoteOnEvent, 3, 60, float(100 / 127.0), 828},
        {Record::midi(0x8F, 61, 127), Event::kNoteOffEvent, 15, 61, 1.0f, 15 * 256 + 61},
        {Record::midi(0xA2, 62, 0), Event::kPolyPressureEvent, 2, 62, 0.0f, 2 * 256 + 62},
        // Data bytes keep their 7 bits.
        {Record::midi(0x90, 0xC0, 0xFF), Event::kNoteOnEvent, 0, 0x40, 1.0f, 0x40},
        {Record::note(Records::NOTE_ON, 1, 64, 0.5f), Event::kNoteOnEvent, 1, 64, 0.5f, 320},
        {Record::note(Records::NOTE_OFF, 0, 127, 0.25f), Event::kNoteOffEvent, 0, 127, 0.25f, 127},
        {Record::note(Records::NOTE_ON, 0, 1, NAN), Event::kNoteOnEvent, 0, 1, 0.0f, 1},
        {Record::note(Records::NOTE_ON, 0, 1, 7.0f), Event::kNoteOnEvent, 0, 1, 1.0f, 1},
        {Record::note(Records::NOTE_EXPRESSION, 4, 30, 0.75f, Records::EXPRESSION_PRESSURE),
         Event::kPolyPressureEvent, 4, 30, 0.75f, 4 * 256 + 30},
    };
    for (Case const& c : cases) {
        Event const event = convertOne(c.record);
        SCOPED_TRACE(c.noteId);
        EXPECT_EQ(c.type, event.type);
        EXPECT_EQ(0, event.busIndex);
        EXPECT_EQ(5, event.sampleOffset);
        EXPECT_EQ(2.5, event.ppqPosition);
        EXPECT_EQ(0, event.flags);
        // The event's payload is a union, so the checks read just the member that matches the
        // type. Fields the record has no value for must still be set: length is -1 and tuning is
        // 0.
        switch (c.type) {
        case Event::kNoteOnEvent:
            EXPECT_EQ(std::make_tuple(c.channel, c.pitch, c.value, c.noteId, -1, 0.0f),
                      std::make_tuple(event.noteOn.channel, event.noteOn.pitch, event.noteOn.velocity,
                                      event.noteOn.noteId, event.noteOn.length, event.noteOn.tuning));
            break;
        case Event::kNoteOffEvent:
            EXPECT_EQ(std::make_tuple(c.channel, c.pitch, c.value, c.noteId, 0.0f),
                      std::make_tuple(event.noteOff.channel, event.noteOff.pitch, event.noteOff.velocity,
                                      event.noteOff.noteId, event.noteOff.tuning));
            break;
        default:
            EXPECT_EQ(std::make_tuple(c.channel, c.pitch, c.value, c.noteId),
                      std::make_tuple(event.polyPressure.channel, event.polyPressure.pitch,
                                      event.polyPressure.pressure, event.polyPressure.noteId));
        }
    }
}

// Covers kinds without a counterpart, an unknown kind, and values just past the limits: channel 16
// and key 128 are the first ones out of range. A non-finite expression is dropped, and so are a
// first byte without the status bit and a system message.
TEST_F(Vst3EventConversionTest, SkipsWhatHasNoVst3Form)
{
    Record const skipped[] = {
        Record::note(Records::NOTE_CHOKE, 0, 60, 0),
        Record::note(Records::NOTE_END, 0, 60, 0),
        Record::note(Records::NOTE_ON, 16, 60, 0.5f),
        Record::note(Records::NOTE_ON, 0, 128, 0.5f),
        Record::note(Records::NOTE_EXPRESSION, 0, 60, 0.5f, 5),
        Record::note(Records::NOTE_EXPRESSION, 0, 60, INFINITY, Records::EXPRESSION_PAN),
        Record(Records::PARAMETER_VALUE, 0),
        Record(999, 0),
        Record::midi(0x40, 1, 2),
        Record::midi(0xF8, 0, 0),
        Record::midi(0xD0, 10, 0), // no channel-pressure parameter
        Record::midi(0xE0, 0, 64), // no pitch-bend parameter
    };
    for (Record const& record : skipped) {
        EXPECT_TRUE(convert(record).empty());
    }
    // A skipped record must leave no trace on the parameter side either.
    EXPECT_EQ(0, mInstance.changes->getParameterCount());
    EXPECT_TRUE(mInstance.pushes.empty());
}

// Offsets are limited to the 64 frames of the block, so the last valid one is 63: -3 becomes 0,
// and 64 and 30000 become 63.
TEST_F(Vst3EventConversionTest, KeepsOffsetsInsideTheBlock)
{
    // The first pair spells out its type because the bare braces after it have none to deduce
    // from.
    for (auto [offset, expected] : {std::pair<int16_t, int32>{-3, 0}, {0, 0}, {63, 63}, {64, 63}, {30000, 63}}) {
        EXPECT_EQ(expected, convertOne(Record::midi(0x90, 60, 1, offset)).sampleOffset) << offset;
    }
}

// The event refers to the record's payload instead of copying it, so the record has to outlive the
// event. The claimed length is cut to the 16 payload bytes: 17 and 255 both give 16.
TEST_F(Vst3EventConversionTest, SysexPointsAtTheRecordsBytesAndStaysInsideIt)
{
    for (auto [length, expected] : {std::pair<uint8_t, uint32_t>{6, 6}, {16, 16}, {17, 16}, {255, 16}}) {
        // A named local rather than a temporary, as the pointer comparison below needs the same
        // bytes to be alive.
        Record record(Records::SYSEX, 1);
        record.bytes[Records::EVENT_SYSEX_LENGTH] = length;
        Event const event = convertOne(record);
        EXPECT_EQ(Event::kDataEvent, event.type);
        EXPECT_EQ(expected, event.data.size);
        EXPECT_EQ(Steinberg::Vst::DataEvent::kMidiSysEx, event.data.type);
        EXPECT_EQ(record.bytes + Block::EVENT_PAYLOAD, event.data.bytes);
    }
}

// Follows values down both paths: a point in the input queue for the processor, and a push with a
// position for the editor.
TEST_F(Vst3EventConversionTest, MappedControllersBecomeParameterPointsAndEditorUpdates)
{
    mInstance.controllers[7] = 105;            // channel 0, controller 7
    mInstance.controllers[(2 << 8) | 1] = 500; // an id without a position
    mInstance.special[3] = 110;                // channel pressure of channel 3
    mInstance.special[16] = 111;               // pitch bend of channel 0

    // Two values at the same offset leave one point, the later one, while the editor still gets
    // both. The third value at offset 9 adds a second point.
    EXPECT_TRUE(convert(Record::midi(0xB0, 7, 127, 5)).empty());
    EXPECT_TRUE(convert(Record::midi(0xB0, 7, 0, 5)).empty());
    convert(Record::midi(0xB0, 7, 64, 9));
    EXPECT_EQ((std::vector<std::pair<int32, double>>{{5, 0.0}, {9, 64 / 127.0}}), mInstance.pointsOf(105));
    // Only the first controller of the block waits for MIDI learn.
    EXPECT_TRUE(mInstance.livePending);
    EXPECT_EQ((std::pair<int16_t, int16_t>{0, 7}), mInstance.live);

    // Channel 2's controller maps to id 500, which has no position. It gets its queue point but no
    // push.
    convert(Record::midi(0xB2, 1, 127));
    EXPECT_EQ((std::vector<std::pair<int32, double>>{{5, 1.0}}), mInstance.pointsOf(500));
    // Channel pressure takes its value from the first data byte.
    convert(Record::midi(0xD3, 127, 0));
    EXPECT_EQ((std::vector<std::pair<int32, double>>{{5, 1.0}}), mInstance.pointsOf(110));
    // The second data byte is the high one: 64 * 128 + 0 = 8192 out of 16383, the wheel's centre.
    convert(Record::midi(0xE0, 0, 64));
    EXPECT_EQ((std::vector<std::pair<int32, double>>{{5, 8192 / 16383.0}}), mInstance.pointsOf(111));

    // Id 500 has no position: no editor update for it.
    EXPECT_EQ((std::vector<std::tuple<int32_t, double, bool>>{{5, 1.0, true},
                                                             {5, 0.0, true},
                                                             {5, 64 / 127.0, true},
                                                             {10, 1.0, true},
                                                             {11, 8192 / 16383.0, true}}),
              mInstance.pushes);
}

// Without a parameter to drive, the controller is still reported as channel 4, controller 74, so
// that it can be learned.
TEST_F(Vst3EventConversionTest, AnUnmappedControllerIsOfferedToMidiLearn)
{
    convert(Record::midi(0xB4, 74, 3));
    EXPECT_TRUE(mInstance.livePending);
    EXPECT_EQ((std::pair<int16_t, int16_t>{4, 74}), mInstance.live);
    EXPECT_EQ(0, mInstance.changes->getParameterCount());
}

// The 17 offsets differ, so no point replaces another. The queue keeps 16 and refuses the last,
// yet the push for it must still happen, or the editor would show an old value.
TEST_F(Vst3EventConversionTest, AFullParameterQueueStillUpdatesTheEditor)
{
    mInstance.controllers[1] = 100;
    for (int16_t offset = 0; offset < 17; ++offset) {
        convert(Record::midi(0xB0, 1, static_cast<uint8_t>(offset), offset));
    }
    EXPECT_EQ(16u, mInstance.pointsOf(100).size());
    EXPECT_EQ(17u, mInstance.pushes.size());
}

// A program change makes no event. The data byte 0x85 cut to 7 bits gives index 5, and the offset
// of 12 travels with it.
TEST_F(Vst3EventConversionTest, ProgramChangesGoToTheInstance)
{
    EXPECT_TRUE(convert(Record::midi(0xC5, 0x85, 0, 12)).empty());
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{5, 12}}), mInstance.programs);
}

TEST_F(Vst3EventConversionTest, NoteExpressionsBecomeNormalisedValues)
{
    struct Case {
        uint8_t kind;
        float expression;
        Steinberg::Vst::NoteExpressionTypeID type;
        double value;
    };
    Case const cases[] = {
        {Records::EXPRESSION_PAN, -1.0f, Steinberg::Vst::kPanTypeID, 0.0},
        {Records::EXPRESSION_PAN, 0.5f, Steinberg::Vst::kPanTypeID, 0.75},
        {Records::EXPRESSION_TUNING, 12.0f, Steinberg::Vst::kTuningTypeID, 0.55},
        {Records::EXPRESSION_TUNING, -1000.0f, Steinberg::Vst::kTuningTypeID, 0.0},
        {Records::EXPRESSION_BRIGHTNESS, 1.0f, Steinberg::Vst::kBrightnessTypeID, 1.0},
        {Records::EXPRESSION_VOLUME, 2.0f, Steinberg::Vst::kVolumeTypeID, 1.0},
        {Records::EXPRESSION_VOLUME, 1.0f, Steinberg::Vst::kVolumeTypeID, 0.25},
        {Records::EXPRESSION_VOLUME, 0.5f, Steinberg::Vst::kVolumeTypeID, 0.03125},
    };
    for (Case const& c : cases) {
        Event const event = convertOne(Record::note(Records::NOTE_EXPRESSION, 2, 61, c.expression, c.kind));
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.expression);
        EXPECT_EQ(Event::kNoteExpressionValueEvent, event.type);
        EXPECT_EQ(c.type, event.noteExpressionValue.typeId);
        EXPECT_EQ(2 * 256 + 61, event.noteExpressionValue.noteId);
        EXPECT_NEAR(c.value, event.noteExpressionValue.value, 1e-7);
    }
}

TEST_F(Vst3EventConversionTest, VolumeFollowsThePlugInsDescription)
{
    FakeNoteExpressions expressions;
    NoteExpressionTypeInfo pan{};
    pan.typeId = Steinberg::Vst::kPanTypeID;
    NoteExpressionTypeInfo volume{};
    volume.typeId = Steinberg::Vst::kVolumeTypeID;
    // The fields are default, minimum, maximum and step count, in that order.
    volume.valueDesc = {0.25, 0.1, 1.0, 0};
    // Pan comes first so that the volume entry has to be found by its type id, not by taking index
    // 0.
    expressions.infos = {pan, volume};
    mInstance.expressions = &expressions;
    auto volumeOf = [&](float expression, uint16_t channel = 0) {
        return convertOne(Record::note(Records::NOTE_EXPRESSION, channel, 60, expression, Records::EXPRESSION_VOLUME))
            .noteExpressionValue.value;
    };
    EXPECT_DOUBLE_EQ(1.0, volumeOf(2.0f));
    EXPECT_DOUBLE_EQ(0.25, volumeOf(1.0f));
    EXPECT_DOUBLE_EQ(0.1 + 0.5 * 0.15, volumeOf(0.5f));
    EXPECT_DOUBLE_EQ(0.625, volumeOf(1.5f));
    // Channel 1 has no description: the cube curve.
    EXPECT_DOUBLE_EQ(0.03125, volumeOf(0.5f, 1));
}

// The conversion runs on the audio thread, where an allocation may block, so the same block is
// converted again under a watch that must count none.
TEST_F(Vst3EventConversionTest, ABlockOfEventsAllocatesNothing)
{
    mInstance.controllers[1] = 100;
    std::vector<Record> block;
    // Even frames carry a controller and odd ones a note-on, with a tuning expression on each
    // frame. The 32 controller points outnumber the 16 a queue holds, so the refusal path is
    // watched as well.
    for (int16_t i = 0; i < 64; ++i) {
        block.push_back(Record::midi(static_cast<uint8_t>(i % 2 ? 0x90 : 0xB0), 1, 64, i));
        block.push_back(Record::note(Records::NOTE_EXPRESSION, 0, 60, 0.5f, Records::EXPRESSION_TUNING));
    }
    // Keeps the fake's own vector from allocating. A round pushes 32 entries, and clear() keeps
    // the capacity.
    mInstance.pushes.reserve(1024);
    auto run = [&] {
        for (int round = 0; round < 4; ++round) {
            mList->clear();
            for (Record const& record : block) {
                Vst3EventConversion::convertEngineEvent(*mList, mInstance, record.bytes, 64);
            }
            mInstance.changes->clear();
            mInstance.pushes.clear();
        }
    };
    // The first run is unwatched and takes any one-time set-up on this thread; the second must do
    // without allocations. Watching ends before the thread does, so its teardown is not counted.
    std::thread audio([&] {
        run();
        watched_allocations::reset();
        watched_allocations::watch(pthread_self());
        run();
        watched_allocations::watch(0);
    });
    audio.join();
    EXPECT_EQ(0, watched_allocations::count());
}

// A full list refuses through both addEvent() and append(), and remembers that it did until
// clear().
TEST(Vst3EventListTest, HoldsTheEnginesCapacityAndRefusesMore)
{
    auto* list = new Vst3EventList();
    Event event{};
    EXPECT_EQ(kResultFalse, list->getEvent(0, event));
    for (int32 i = 0; i < Block::EVENT_CAPACITY; ++i) {
        // The offset doubles as a mark of the slot, so reading slot 4095 back proves that the last
        // event was stored in its place.
        event.sampleOffset = i;
        ASSERT_EQ(kResultOk, list->addEvent(event));
    }
    EXPECT_FALSE(list->hasRefusedEvents());
    EXPECT_EQ(kResultFalse, list->addEvent(event));
    EXPECT_EQ(nullptr, list->append());
    EXPECT_TRUE(list->hasRefusedEvents());
    EXPECT_EQ(Block::EVENT_CAPACITY, list->getEventCount());
    Event read{};
    ASSERT_EQ(kResultOk, list->getEvent(4095, read));
    EXPECT_EQ(4095, read.sampleOffset);
    EXPECT_EQ(kResultFalse, list->getEvent(4096, read));
    EXPECT_EQ(kResultFalse, list->getEvent(-1, read));

    // clear() has to reset the refusal mark as well as the count, or one overfull block would
    // taint the next.
    list->clear();
    EXPECT_EQ(0, list->getEventCount());
    EXPECT_FALSE(list->hasRefusedEvents());
    EXPECT_EQ(kResultOk, list->addEvent(event));
    EXPECT_EQ(0u, list->release());
}

// Input and output lists are distinct, within a thread and between threads. An index that has no
// lists gets null pointers rather than an error.
TEST(Vst3EventListTest, OnePairPerAudioThread)
{
    resizeVst3ThreadEventLists(2);
    Vst3ThreadEventLists const first = getVst3ThreadEventLists(0);
    Vst3ThreadEventLists const second = getVst3ThreadEventLists(1);
    ASSERT_NE(nullptr, first.input);
    ASSERT_NE(nullptr, first.output);
    EXPECT_NE(first.input, first.output);
    EXPECT_NE(first.input, second.input);
    // Asking for fewer threads takes nothing away: the pair at index 1 stays the same object, so
    // pointers handed out earlier remain valid.
    resizeVst3ThreadEventLists(1);
    EXPECT_EQ(second.input, getVst3ThreadEventLists(1).input);
    EXPECT_EQ(nullptr, getVst3ThreadEventLists(-1).input);
    EXPECT_EQ(nullptr, getVst3ThreadEventLists(1 << 20).output);
    // A negative count and one past the limit are told apart by the exception type.
    EXPECT_THROW(resizeVst3ThreadEventLists(-1), std::invalid_argument);
    EXPECT_THROW(resizeVst3ThreadEventLists(1 << 20), std::length_error);
}

// Ids 1, 3 and 5 share channel 0 and key 60. An id of -1 is not stored, which leaves 5 entries
// after six calls.
TEST(Vst3NoteIdTableTest, RemovesEveryNoteOfAKeyAndKeepsWithinItsEntries)
{
    Vst3NoteIdTable table;
    table.add(1, 0, 60);
    table.add(2, 0, 61);
    table.add(3, 0, 60);
    table.add(4, 1, 60);
    table.add(5, 0, 60);
    table.add(-1, 0, 60);
    EXPECT_EQ(5u, table.getCount());
    // With an id of -1 the removal does nothing, even though the channel and key match.
    table.removeByNote(-1, 0, 60);
    EXPECT_EQ(5u, table.getCount());
    // Id 9 was not added, yet the notes of channel 0, key 60 go: removal matches by channel and
    // key. Ids 2 and 4 remain, as one differs in key and the other in channel.
    table.removeByNote(9, 0, 60);
    EXPECT_EQ(2u, table.getCount());
    EXPECT_EQ(nullptr, table.findById(1));
    EXPECT_EQ(nullptr, table.findById(5));
    ASSERT_NE(nullptr, table.findById(2));
    EXPECT_EQ(61, table.findById(2)->pitch);
    EXPECT_EQ(1, table.findById(4)->channel);

    // Fills the table to the brim; the add after it must be dropped without displacing an entry.
    for (int32_t id = 100; table.getCount() < Vst3NoteIdTable::CAPACITY; ++id) {
        table.add(id, 2, 10);
    }
    table.add(999, 3, 3);
    EXPECT_EQ(Vst3NoteIdTable::CAPACITY, table.getCount());
    EXPECT_EQ(nullptr, table.findById(999));
}

// Plug-ins are built separately and read this struct in place, so its size must match the VST3
// layout on 32-bit and 64-bit builds.
static_assert(sizeof(Event) == (sizeof(void*) == 4 ? 40 : 48));

} // namespace
