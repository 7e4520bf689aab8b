// The records that replies and notifications carry about an instance: buses, bus
// layouts and parameter descriptions, with their binary forms.
#include <gtest/gtest.h>

#include "base/core/IOException.h"
#include "base/core/InvalidArgumentException.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "support/TestSupport.h"
#include "support/WireBytes.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Builds a bus from its first channel and a channel count. The main flag is off unless given, so
// the three-argument calls in the tests make side buses. An exception from the constructor passes
// straight through, which the refusal checks rely on.
SmartPtr<PluginAudioBus> bus(char const* name, int32_t first, int32_t count, bool isMain = false)
{
    return SmartPtr<PluginAudioBus>(new PluginAudioBus(String(name), first, count, isMain));
}

// Decodes through the same static reader that the truncation check calls directly, so both
// exercise one code path.
SmartPtr<PluginIOState> readState(std::vector<uint8_t> const& bytes)
{
    return readWhole(bytes, [](base::core::InputStream& in) { return PluginIOState::read(in); });
}

SmartPtr<PluginParameterInfo> readInfo(std::vector<uint8_t> const& bytes)
{
    return readWhole(bytes, [](base::core::InputStream& in) { return PluginParameterInfo::read(in); });
}

// Flattens the buses into plain number lists so that one comparison covers the bus count, the bus
// order and each channel. A bus of channels 0 and 1 followed by a bus without channels gives {{0,
// 1}, {}}.
std::vector<std::vector<int32_t>> channelsOf(PluginIOState::Buses const& buses)
{
    std::vector<std::vector<int32_t>> channels;
    for (SmartPtr<PluginAudioBus> const& each : buses) {
        channels.push_back(each->getChannels());
    }
    return channels;
}

// A description with every written field set to something other than its default.
SmartPtr<PluginParameterInfo> fullInfo(PluginInstance& instance)
{
    // The id lies above the int32 range on purpose: it shows that ids keep all 32 bits although
    // the form writes them as int32.
    SmartPtr<PluginParameterInfo> info(new PluginParameterInfo(instance, 7, 0xFFFFFFFEu));
    // A list index of 3, like the edit mark set further down, differs from what a read description
    // holds (-1 and false). That difference lets the round trip show that neither value is in the
    // bytes.
    info->mListIndex = 3;
    info->mName = String("Cutoff");
    info->mShortName = String("Cut");
    info->mGroup = String("Filter");
    info->mUnits = String("Hz");
    info->mIsReadOnly = true;
    info->mIsAutomatable = false;
    info->mIsModulatable = true;
    info->mIsPolyModulatable = false;
    info->mIsToggle = false;
    info->mIsStepped = true;
    // Minimum, maximum and default all differ, so writing or reading two of them in swapped places
    // would change the result. The negative ones also cover the sign.
    info->mMinValue = -2;
    info->mMaxValue = 5;
    info->mDefaultValue = -1.0;
    info->mValueTexts = {String("Low"), String("High")};
    info->mIsBeingEdited = true;
    return info;
}

// The form is spelled out by hand instead of being taken from write(), so a changed field order or
// width fails the tests rather than moving along with them. It returns the builder, not the bytes,
// because the snapshot test appends the same description inside a larger form.
WireBytes fullInfoBytes()
{
    // The id 0xFFFFFFFE is 2^32 - 2, which has the same bits as the int32 -2. The id comes before
    // the plug-in index, and the value texts at the end are preceded by an int16 count, unlike the
    // int32 counts of buses and programs.
    return WireBytes()
        .int32(-2) // the id's bits
        .int32(7)
        .text("Cutoff")
        .text("Cut")
        .text("Filter")
        .text("Hz")
        .boolean(true)   // read-only
        .boolean(false)  // automatable
        .boolean(true)   // modulatable
        .boolean(false)  // poly-modulatable
        .boolean(false)  // toggle
        .boolean(true)   // stepped
        .int32(-2)
        .int32(5)
        .float64(-1.0)
        .int16(2)
        .text("Low")
        .text("High");
}

class PluginRecordsTest : public ::testing::Test {
protected:
    // The host has to exist before the instance, which is created on it. Each test gets its own
    // pair, since gtest builds a new fixture object per test.
    void SetUp() override
    {
        ensureDisplay();
        mHost = PluginHost::create();
        mTestInstance = TestFormat::create(*mHost, 1, "test.plain");
    }
    void TearDown() override
    {
        // Destroying needs both the host and the instance, so the pointers are cleared only
        // afterwards, the instance before its host.
        mHost->destroyPluginInstance(*mTestInstance);
        mTestInstance = nullptr;
        mHost = nullptr;
    }

    base::core::SmartPtr<PluginHost> mHost;
    // Parameter descriptions are built with a reference to this instance. The ones a test makes
    // are locals of its body, so they are gone before TearDown destroys the instance.
    base::core::SmartPtr<TestFormatInstance> mTestInstance;
};

} // namespace

TEST_F(PluginRecordsTest, aBusNumbersItsChannelsFromItsFirstAndRefusesANegativeCount)
{
    // First channel 2 and count 3 give 2, 3, 4: the first channel is included and the last is
    // first + count - 1.
    EXPECT_EQ(bus("Main", 2, 3)->getChannels(), (std::vector<int32_t>{2, 3, 4}));
    // A count of zero is legal and gives an empty list, whatever the first channel is.
    EXPECT_TRUE(bus("", 5, 0)->getChannels().empty());
    EXPECT_THROW(bus("Side", 0, -1), base::core::InvalidArgumentException);
    // The count is fine by itself here, but the last channel would be 2147483600 + 99 =
    // 2147483699, which is 52 above the largest int32. The constructor has to refuse it instead of
    // letting the numbers wrap.
    EXPECT_THROW(bus("Side", 2147483600, 100), base::core::InvalidArgumentException);
}

TEST_F(PluginRecordsTest, anIOStateWritesItsBusesFlagsAndLatencyAndReadsThemBack)
{
    // No buses: two counts, four bools and the latency.
    PluginIOState empty;
    EXPECT_EQ(writtenBytes([&](auto& out) { empty.write(out); }),
              WireBytes().int32(0).int32(0).boolean(false).boolean(false).boolean(false).boolean(false).int32(0).bytes);

    // The second input bus has neither name nor channels, so the form also covers a bus that
    // consists of its flag and two zeros. The four flags alternate, so exchanging two neighbours
    // would show.
    PluginIOState state({bus("Main", 0, 2, true), bus("", 2, 0)}, {bus("Out", 0, 1, true)}, true, false, true, false,
                        64);
    // Each bus is its main flag, its name, a channel count and then every channel number. The
    // channels travel as a list, not as first and count: "Main" ends in 2, 0, 1. The flags follow
    // in the order event input, event output, hard real time, real time.
    std::vector<uint8_t> const expected = WireBytes()
                                              .int32(2)
                                              .boolean(true).text("Main").int32(2).int32(0).int32(1)
                                              .boolean(false).int32(0).int32(0)
                                              .int32(1)
                                              .boolean(true).text("Out").int32(1).int32(0)
                                              .boolean(true).boolean(false).boolean(true).boolean(false)
                                              .int32(64)
                                              .bytes;
    EXPECT_EQ(writtenBytes([&](auto& out) { state.write(out); }), expected);

    SmartPtr<PluginIOState> read = readState(expected);
    // The audio context is not part of the binary form, so a state that was read has none.
    EXPECT_EQ(read->getAudioContext(), nullptr);
    EXPECT_EQ(channelsOf(read->getInputBuses()), (std::vector<std::vector<int32_t>>{{0, 1}, {}}));
    EXPECT_EQ(channelsOf(read->getOutputBuses()), (std::vector<std::vector<int32_t>>{{0}}));
    EXPECT_EQ(read->getInputBuses()[0]->getName().getStdString(), "Main");
    EXPECT_TRUE(read->getInputBuses()[0]->isMain());
    EXPECT_FALSE(read->getInputBuses()[1]->isMain());
    EXPECT_TRUE(read->hasEventInput());
    EXPECT_FALSE(read->hasEventOutput());
    EXPECT_TRUE(read->hasHardRealtimeRequirement());
    EXPECT_FALSE(read->isRealtime());
    EXPECT_EQ(read->getLatency(), 64);
    // Writing the read state again also covers what the getters above leave out, such as the names
    // of the other buses.
    EXPECT_EQ(writtenBytes([&](auto& out) { read->write(out); }), expected);

    // Every field is mandatory, including the latency at the very end, so a form cut short must
    // fail and not yield a partly filled state.
    expectEveryTruncationEndsInEndOfStream(expected, [](auto& in) { PluginIOState::read(in); });
}

TEST_F(PluginRecordsTest, anIOStateReadsCountsBelowOneAsNoneAndRefusesABadBool)
{
    // The input count of -5 is followed directly by the output count of 1: a count below one
    // consumes no elements. The channel count of -1 inside the output bus works the same way, so
    // the four flags come right after it.
    std::vector<uint8_t> const bytes = WireBytes()
                                           .int32(-5)
                                           .int32(1)
                                           .boolean(false).text("x").int32(-1)
                                           .boolean(false).boolean(true).boolean(false).boolean(true)
                                           .int32(-3)
                                           .bytes;
    SmartPtr<PluginIOState> read = readState(bytes);
    EXPECT_TRUE(read->getInputBuses().empty());
    // The bus itself is kept; only its channel list is empty.
    EXPECT_EQ(channelsOf(read->getOutputBuses()), (std::vector<std::vector<int32_t>>{{}}));
    // The latency is a plain number, not a count, so a negative one comes through unchanged.
    EXPECT_EQ(read->getLatency(), -3);

    // After two empty bus lists the byte 2 stands where the event input flag is read. Nothing
    // follows it, so getting the bool message rather than an end of stream shows that the value is
    // checked as soon as it is read.
    std::vector<uint8_t> const badBool = WireBytes().int32(0).int32(0).byte(2).bytes;
    EXPECT_EQ(base::core::testing::ioErrorMessage([&] { readState(badBool); }), "Unexpected value for bool");
}

TEST_F(PluginRecordsTest, theLayoutComparisonLooksAtChannelsAndEventsOnly)
{
    // Builds states that differ from the base in chosen respects. The name and main flag arguments
    // apply to the output bus only, and the realtime argument sets both real-time flags at once.
    auto state = [](PluginIOState::Buses inputs, bool eventInput = true, char const* name = "In", bool isMain = true,
                    int32_t latency = 0, bool realtime = false) {
        // The output bus has channels 0 and 1 in every state made here, so a mismatch in the table
        // below stems from the inputs or the event input.
        PluginIOState::Buses outputs{bus(name, 0, 2, isMain)};
        return SmartPtr<PluginIOState>(
            new PluginIOState(std::move(inputs), std::move(outputs), eventInput, true, realtime, realtime, latency));
    };
    SmartPtr<PluginIOState> const base = state({bus("In", 0, 2, true), bus("Side", 2, 2)});
    struct Case {
        char const* what;
        SmartPtr<PluginIOState> other;
        bool same;
    };
    // The moved channel case keeps channels 0 to 3 overall but splits them as {0} and {1, 2, 3}
    // instead of {0, 1} and {2, 3}. It must differ, so the comparison has to go bus by bus and not
    // over one flattened list.
    Case const cases[] = {
        {"itself", base, true},
        {"other names and main flags, latency, real time",
         state({bus("A", 0, 2, false), bus("B", 2, 2, true)}, true, "Out", false, 512, true), true},
        {"one channel moved to the second bus", state({bus("In", 0, 1, true), bus("Side", 1, 3)}), false},
        {"one bus more", state({bus("In", 0, 2, true), bus("Side", 2, 2), bus("", 4, 0)}), false},
        {"no event input", state({bus("In", 0, 2, true), bus("Side", 2, 2)}, false), false},
    };
    for (Case const& c : cases) {
        // Both directions are checked because the comparison must be symmetric. With one bus more
        // on the other side, a loop over the caller's own buses alone would find no difference.
        EXPECT_EQ(base->hasSameLayout(*c.other), c.same) << c.what;
        EXPECT_EQ(c.other->hasSameLayout(*base), c.same) << c.what;
    }
    // Inputs and event flags equal those of the base, so the third output channel alone must make
    // the layouts differ.
    PluginIOState outputsDiffer({bus("In", 0, 2, true), bus("Side", 2, 2)}, {bus("In", 0, 3, true)}, true, true, false,
                                false, 0);
    EXPECT_FALSE(base->hasSameLayout(outputsDiffer));
}

TEST_F(PluginRecordsTest, aParameterDescriptionTravelsIdFirstWithoutItsListPlaceOrInstance)
{
    SmartPtr<PluginParameterInfo> info = fullInfo(*mTestInstance);
    std::vector<uint8_t> const expected = fullInfoBytes().bytes;
    EXPECT_EQ(writtenBytes([&](auto& out) { info->write(out); }), expected);

    SmartPtr<PluginParameterInfo> read = readInfo(expected);
    // The instance and the list place mean something only to the side that wrote the form. A
    // reader gets null and -1, and must not follow the instance pointer of a description it has
    // read.
    EXPECT_EQ(read->mPluginInstance, nullptr);
    EXPECT_EQ(read->mListIndex, -1);
    EXPECT_FALSE(read->mIsBeingEdited);
    // The int32 -2 in the bytes turns back into the unsigned id, with no loss in the sign bit.
    EXPECT_EQ(read->mId, 0xFFFFFFFEu);
    EXPECT_EQ(read->mPluginIndex, 7);
    EXPECT_EQ(read->mDefaultValue, -1.0);
    EXPECT_EQ(read->mValueTexts.size(), 2u);
    EXPECT_EQ(writtenBytes([&](auto& out) { read->write(out); }), expected);

    expectEveryTruncationEndsInEndOfStream(expected, [](auto& in) { PluginParameterInfo::read(in); });

    // A fresh description is blank apart from its instance, index and id.
    PluginParameterInfo blank(*mTestInstance, -1, 9);
    blank.allocatedOnStack();
    EXPECT_EQ(blank.mPluginInstance, mTestInstance.get());
    EXPECT_EQ(blank.mListIndex, -1);
    // The four zeros after the id 9 and the index -1 are the lengths of the empty name, short
    // name, group and units. The closing int16 zero is the count of value texts, which is written
    // even when there are none.
    EXPECT_EQ(writtenBytes([&](auto& out) { blank.write(out); }),
              WireBytes()
                  .int32(9).int32(-1).int32(0).int32(0).int32(0).int32(0)
                  .boolean(false).boolean(false).boolean(false).boolean(false).boolean(false).boolean(false)
                  .int32(0).int32(0).float64(0.0).int16(0)
                  .bytes);
}

TEST_F(PluginRecordsTest, valueTextCountsTravelAsInt16AndANegativeOneIsRefused)
{
    SmartPtr<PluginParameterInfo> info(new PluginParameterInfo(*mTestInstance, 0, 1));
    // 300 does not fit into one byte, so both bytes of the int16 count matter here.
    for (int i = 0; i < 300; ++i) {
        info->mValueTexts.push_back(String(std::to_string(i).c_str()));
    }
    std::vector<uint8_t> const bytes = writtenBytes([&](auto& out) { info->write(out); });
    SmartPtr<PluginParameterInfo> read = readInfo(bytes);
    ASSERT_EQ(read->mValueTexts.size(), 300u);
    // The last text shows that the elements themselves stayed in step, not just the count.
    EXPECT_EQ(read->mValueTexts[299].getStdString(), "299");

    // More texts than an int16 counts: the first 32767 travel, and the form stays readable.
    info->mValueTexts.assign(40000, String());
    // Cast to an int16, 40000 would become 40000 - 65536 = -25536, a count the reader refuses.
    // Capping both the count and the texts written at 32767 keeps the two in agreement.
    EXPECT_EQ(readInfo(writtenBytes([&](auto& out) { info->write(out); }))->mValueTexts.size(), 32767u);

    // A negative count is refused as such, not taken for a size.
    std::vector<uint8_t> const negative = WireBytes()
                   .int32(1).int32(0).int32(0).int32(0).int32(0).int32(0)
                   .boolean(false).boolean(false).boolean(false).boolean(false).boolean(false).boolean(false)
                   .int32(0).int32(0).float64(0.0).int16(-1)
                   .bytes;
    // Reads from a stream of its own so that the type of the exception can be told apart below.
    base::core::VectorInputStream in(&negative, nullptr, base::core::EndianMode::LittleEndian);
    // Handlers are tried in order, so the end of stream is caught ahead of the general
    // IOException. The distinction matters because -1 taken as an unsigned size would be huge, and
    // reading that many texts would run out of bytes instead of being refused.
    try {
        PluginParameterInfo::read(in);
        ADD_FAILURE() << "no exception";
    } catch (base::core::EOSException const&) {
        ADD_FAILURE() << "end of stream instead of a refused count";
    } catch (base::core::IOException const& e) {
        EXPECT_EQ(e.getMessage().getStdString(), "Negative element count: -1");
    }
}

namespace {

// A snapshot is read by its constructor, not by a static function like the other records, so
// malformed bytes surface as an exception out of the new expression.
SmartPtr<PluginInstanceState> readSnapshot(std::vector<uint8_t> const& bytes)
{
    return readWhole(bytes, [](base::core::InputStream& in) {
        return SmartPtr<PluginInstanceState>(new PluginInstanceState(in));
    });
}

std::vector<uint8_t> written(PluginInstanceState const& state)
{
    return writtenBytes([&](auto& out) { state.writeTo(out); });
}

} // namespace

TEST_F(PluginRecordsTest, anEmptySnapshotIsSeventeenBytes)
{
    PluginInstanceState empty;
    empty.allocatedOnStack();
    // The parts are the parameter states, the undo-redo indices, the presence flag of the value
    // list, the programs and four flags: 4 + 4 + 1 + 4 + 4 = 17 bytes.
    std::vector<uint8_t> const expected = WireBytes()
                                              .int32(0).int32(0).boolean(false).int32(0)
                                              .boolean(false).boolean(false).boolean(false).boolean(false)
                                              .bytes;
    EXPECT_EQ(written(empty), expected);
    EXPECT_EQ(expected.size(), 17u);
    SmartPtr<PluginInstanceState> read = readSnapshot(expected);
    EXPECT_TRUE(read->getParameterStates().empty());
    // A presence flag of false reads back as null, which is distinct from a list that is present
    // but empty.
    EXPECT_EQ(read->getNotAutomatableParameterValues(), nullptr);
}

TEST_F(PluginRecordsTest, aSnapshotWritesItsPartsInOrderAndReadsThemBack)
{
    SmartPtr<PluginParameterInfo> cutoff = fullInfo(*mTestInstance);
    // The undo-redo part of a snapshot stores list indices, so both descriptions need their place
    // in the list: 0 here and 1 for the gain. The plug-in index 7 of this one would show up if the
    // wrong index were used.
    cutoff->mListIndex = 0;
    SmartPtr<PluginParameterInfo> gain(new PluginParameterInfo(*mTestInstance, 1, 2));
    gain->mListIndex = 1;
    gain->mName = String("Gain");

    PluginInstanceState state;
    state.allocatedOnStack();
    state.addParameterState(0.25, String("120 Hz"), cutoff);
    state.addParameterState(1.0, String(), gain);
    // Ids in increasing unsigned order; one whose parameter left the list is dropped,
    // and every id is taken out of the set.
    std::set<uint32_t> undoRedoIds{9, 2, 4000000000u};
    // The set hands out 2, 9, 4000000000 in that order. 2 finds the gain at list index 1, 9 finds
    // nothing and is dropped, and 4000000000 finds the cutoff at index 0, so the result is {1, 0}.
    // Compared as signed numbers, 4000000000 would be negative and come first. The index is taken
    // from the description returned, whose own id need not match.
    state.takeUndoRedoParameters(undoRedoIds, [&](uint32_t id) -> PluginParameterInfo const* {
        return id == 2 ? gain.get() : id == 4000000000u ? cutoff.get() : nullptr;
    });
    EXPECT_TRUE(undoRedoIds.empty());
    state.setNotAutomatableParameterValues(new NotAutomatableParameterValues({{17, 0.1f}, {-1, 1.0f}}));
    state.addProgram(String("Init"));
    state.addProgram(String());
    state.setFlags(true, false, true, true);

    // Each parameter state is its value, its text and then the whole description, so the gain's
    // blank fields are all present. The undo-redo indices, the optional value list, the programs
    // and the four flags follow.
    std::vector<uint8_t> const expected = WireBytes()
                                              .int32(2)
                                              .float64(0.25).text("120 Hz").append(fullInfoBytes())
                                              .float64(1.0).int32(0)
                                              .int32(2).int32(1).text("Gain").int32(0).int32(0).int32(0)
                                              .boolean(false).boolean(false).boolean(false).boolean(false)
                                              .boolean(false).boolean(false)
                                              .int32(0).int32(0).float64(0.0).int16(0)
                                              .int32(2).int32(1).int32(0)
                                              .boolean(true).int32(2).int32(17).float32(0.1f).int32(-1).float32(1.0f)
                                              .int32(2).text("Init").int32(0)
                                              .boolean(true).boolean(false).boolean(true).boolean(true)
                                              .bytes;
    EXPECT_EQ(written(state), expected);

    SmartPtr<PluginInstanceState> read = readSnapshot(expected);
    ASSERT_EQ(read->getParameterStates().size(), 2u);
    PluginParameterState const& first = *read->getParameterStates()[0];
    EXPECT_EQ(first.getValue(), 0.25);
    EXPECT_EQ(first.getValueText().getStdString(), "120 Hz");
    EXPECT_EQ(first.getParameterInfo().mName.getStdString(), "Cutoff");
    // Inside a snapshot, too, the description loses its list index, although the cutoff had 0 when
    // it was written.
    EXPECT_EQ(first.getParameterInfo().mListIndex, -1);
    EXPECT_EQ(read->getUndoRedoParameterIndices(), (std::vector<int32_t>{1, 0}));
    ASSERT_NE(read->getNotAutomatableParameterValues(), nullptr);
    auto const& values = read->getNotAutomatableParameterValues()->getValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].first, 17);
    EXPECT_EQ(values[0].second, 0.1f); // the nearest float, not the double 0.1
    EXPECT_NE(static_cast<double>(values[0].second), 0.1);
    ASSERT_EQ(read->getPrograms().size(), 2u);
    EXPECT_EQ(read->getPrograms()[1]->getName().getLength(), 0u);
    EXPECT_TRUE(read->supportsMpe());
    EXPECT_FALSE(read->supportsNoteExpressions());
    EXPECT_TRUE(read->usesMpe());
    EXPECT_TRUE(read->isUndoRestoreInProgress());
    EXPECT_EQ(written(*read), expected);

    // The constructor does the reading, so building the object is all it takes to provoke the end
    // of stream.
    expectEveryTruncationEndsInEndOfStream(expected, [](auto& in) { PluginInstanceState state(in); });

    // A second snapshot from the emptied set reports no undo-redo parameters.
    PluginInstanceState second;
    second.allocatedOnStack();
    second.takeUndoRedoParameters(undoRedoIds, [](uint32_t) -> PluginParameterInfo const* { return nullptr; });
    EXPECT_TRUE(second.getUndoRedoParameterIndices().empty());
}

TEST_F(PluginRecordsTest, aSnapshotReadsCountsBelowOneAsEmptyAndAnEmptyValueListAsPresent)
{
    // The second count is the smallest int32, written as a subtraction because the literal
    // 2147483648 does not fit an int. Negating it would overflow, which makes it the harshest
    // count below one.
    std::vector<uint8_t> const bytes = WireBytes()
                                           .int32(-1)
                                           .int32(-2147483647 - 1)
                                           .boolean(true).int32(0)
                                           .int32(-3)
                                           .boolean(false).boolean(true).boolean(false).boolean(false)
                                           .bytes;
    SmartPtr<PluginInstanceState> read = readSnapshot(bytes);
    EXPECT_TRUE(read->getParameterStates().empty());
    EXPECT_TRUE(read->getUndoRedoParameterIndices().empty());
    // The flag was true and the count 0, so the list object has to exist even though it holds
    // nothing.
    ASSERT_NE(read->getNotAutomatableParameterValues(), nullptr);
    EXPECT_TRUE(read->getNotAutomatableParameterValues()->getValues().empty());
    EXPECT_TRUE(read->getPrograms().empty());
    // The only true flag is the second of the four. Finding it in place shows that none of the
    // negative counts made the reader skip or consume bytes.
    EXPECT_TRUE(read->supportsNoteExpressions());

    // An empty list (not none) writes the presence flag and a count of 0.
    EXPECT_EQ(written(*read), WireBytes()
                                  .int32(0).int32(0).boolean(true).int32(0).int32(0)
                                  .boolean(false).boolean(true).boolean(false).boolean(false)
                                  .bytes);

    // A huge count with nothing behind it ends the stream; nothing is reserved for it.
    std::vector<uint8_t> const huge = WireBytes().int32(2147483647).float64(0.5).bytes;
    // The 8 bytes after the count serve as the value of the first parameter state, and the stream
    // ends where its text should start. The failure must come from there and not from an attempt
    // to allocate 2147483647 elements.
    EXPECT_EQ(base::core::testing::ioErrorMessage([&] { readSnapshot(huge); }), "End of stream");
}
