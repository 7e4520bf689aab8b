// The stored form of undo changes and records, their limits against hostile input,
// and what each change does when it is undone or redone.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/EOSException.h"
#include "base/core/FileInputStream.h"
#include "base/core/IOException.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"
#include "support/UndoTestSupport.h"
#include "support/WireBytes.h"

using base::core::SmartPtr;
using base::core::testing::ioErrorMessage;
using namespace undotest;

namespace {

// Stored bytes, big endian as the history file has them; they start with the version,
// the state id and the previous id.
WireBytes stored()
{
    return WireBytes::bigEndian();
}
// These twelve bytes stop just short of the change's type id, so a case appends that id and the
// body it wants. The defaults are values the reader accepts, which leaves the appended part as the
// reason for a refusal.
WireBytes header(int32_t version = 2, int32_t id = 2, int32_t previous = 1)
{
    return stored().int32(version).int32(id).int32(previous);
}

// An exception from the read passes straight to the caller, which is how the refusal cases get
// their message. Bytes left over behind the record go unnoticed here; the history test is the one
// that checks where a read stops.
SmartPtr<PluginUndoStateData> readRecord(std::string const& bytes)
{
    std::vector<uint8_t> source(bytes.begin(), bytes.end());
    base::core::VectorInputStream in(&source);
    SmartPtr<PluginUndoStateData> record(new PluginUndoStateData());
    record->read(in);
    return record;
}

// Composites nested `levels` deep below the record's own composite; the innermost is empty.
std::string nestedComposites(int levels)
{
    // Each turn writes type id 2 and a count of one, so whatever follows becomes the sole child.
    // With eight levels that is 12 + 8 * 8 + 8 = 84 bytes, holding nine composites including the
    // record's own.
    WireBytes bytes = header();
    for (int i = 0; i < levels; ++i) {
        bytes.int32(2).int32(1);
    }
    bytes.int32(2).int32(0);
    return bytes.asString();
}

TEST(PluginUndoRecordTest, WritesTheGoldenBytes)
{
    EXPECT_EQ(goldenFile("set-parameter-record.bin"), recordBytes(*record(5, 4, parameter(7, 0.5, 1.0))));
    // Twelve bytes of header, four of type id, four of parameter id and two doubles of eight bytes
    // make 36.
    EXPECT_EQ(36u, goldenFile("set-parameter-record.bin").size());

    std::string history;
    for (SmartPtr<PluginUndoStateData> const& golden : goldenHistoryRecords()) {
        // Records follow one another with no count or separator between them, so the order of the
        // golden records is part of what is compared.
        history += recordBytes(*golden);
    }
    EXPECT_EQ(goldenFile("history.bin"), history);
}

TEST(PluginUndoRecordTest, ReadsTheGoldenHistoryBack)
{
    std::string const golden = goldenFile("history.bin");
    std::vector<uint8_t> source(golden.begin(), golden.end());
    base::core::VectorInputStream in(&source);
    std::vector<SmartPtr<PluginUndoStateData>> read;
    std::string rewritten;
    // One stream serves all the reads: a record that took a byte too many or too few would put the
    // next one at a wrong offset.
    for (size_t i = 0; i < goldenHistoryRecords().size(); ++i) {
        SmartPtr<PluginUndoStateData> record(new PluginUndoStateData());
        record->read(in);
        rewritten += recordBytes(*record);
        read.push_back(record);
    }
    EXPECT_EQ(golden, rewritten);
    // The last record must leave the stream exactly at its end, and a further read must then throw
    // rather than yield an empty record.
    EXPECT_THROW(PluginUndoStateData().read(in), base::core::EOSException);

    // The static casts here and below check nothing: they rest on the order of
    // goldenHistoryRecords(). Whoever reorders those records must change the indices too.
    auto* first = static_cast<CompletePluginUndoStateChange*>(read[0]->getChange());
    EXPECT_EQ("STATE-1", std::string(first->getStateBytes().begin(), first->getStateBytes().end()));
    ASSERT_EQ(2u, first->getModulatedValues().size());
    EXPECT_EQ(9u, first->getModulatedValues()[1].parameterId);
    EXPECT_EQ(-1.5, first->getModulatedValues()[1].value);
    EXPECT_EQ(nullptr, first->getNestedChange());

    auto* undoableOnlyByPlugin = static_cast<PluginDeltaChange*>(read[3]->getChange());
    EXPECT_EQ(4, undoableOnlyByPlugin->getFormatVersion());
    EXPECT_FALSE(undoableOnlyByPlugin->canUndo());

    auto* branch = static_cast<CompletePluginUndoStateChange*>(read[4]->getChange());
    EXPECT_EQ(2u, read[4]->getPreviousStateId());
    ASSERT_NE(nullptr, branch->getNestedChange());
    auto* nested = static_cast<CompositePluginUndoStateChange*>(branch->getNestedChange());
    ASSERT_EQ(2u, nested->getChanges().size());
    EXPECT_EQ(0.125, static_cast<SetParameterValueChange*>(nested->getChanges()[0].get())->getNewValue());
    EXPECT_EQ(0u, read[5]->getPreviousStateId());
}

TEST(PluginUndoRecordTest, VersionOneReadsLikeVersionTwo)
{
    std::string bytes = goldenFile("set-parameter-record.bin");
    // Byte 3 is the low byte of the big endian version, so this turns 00 00 00 02 into 00 00 00 01
    // and leaves the rest alone.
    bytes[3] = 1;
    SmartPtr<PluginUndoStateData> record = readRecord(bytes);
    EXPECT_EQ(5u, record->getStateId());
    EXPECT_EQ(4u, record->getPreviousStateId());
    // The record is written back as version 2 although it was read as version 1, so the comparison
    // is with the untouched file.
    EXPECT_EQ(goldenFile("set-parameter-record.bin"), recordBytes(*record));
}

TEST(PluginUndoRecordTest, RefusesWhatTheWriterNeverProduces)
{
    // One byte more than the 2^29 that AcceptsTheLargestState reads, so the two tests together pin
    // the limit from both sides.
    int64_t const huge = (int64_t(1) << 29) + 1;
    struct Case {
        char const* what;
        std::string bytes;
        std::string message;
    } const cases[] = {
        {"version 3", header(3).int32(0).asString(), "Unsupported format version stored for change in plug-in undo history"},
        {"version 0", header(0).int32(0).asString(), "Unsupported format version stored for change in plug-in undo history"},
        {"type id 4", header().int32(4).asString(), "Invalid change type id"},
        {"type id -1", header().int32(-1).asString(), "Invalid change type id"},
        {"negative state size", header().int32(1).int32(-1).asString(), "Negative state size store in plug-in undo history"},
        {"huge state size", header().int32(1).int32(huge).asString(), "Huge state size stored in plug-in undo history"},
        {"empty delta", header().int32(3).int32(0).asString(), "Negative state size store in plug-in undo history"},
        {"negative delta", header().int32(3).int32(-5).asString(), "Negative state size store in plug-in undo history"},
        {"huge delta", header().int32(3).int32(huge).asString(), "Huge state size stored in plug-in undo history"},
        {"nested-change flag 2", header().int32(1).int32(1).byte(7).int32(0).byte(2).asString(), "Unexpected value for bool"},
        {"can-undo flag 9", header().int32(3).int32(1).byte(7).int32(1).byte(9).asString(), "Unexpected value for bool"},
        {"cut parameter change", header().int32(0).int32(7).float64(0.5).asString(), "End of stream"},
        {"state longer than the stream", header().int32(1).int32(1000).chars("0123456789").asString(), "End of stream"},
        {"nine levels of nesting", nestedComposites(9), "Changes nested too deeply in plug-in undo history"},
        {"a hundred thousand levels", nestedComposites(100000), "Changes nested too deeply in plug-in undo history"},
    };
    // The exact message matters, as it also shows which check came first. Versions 3 and 0 are
    // followed by a parameter change without a body, and still the version is what gets reported.
    // The hundred thousand levels must be stopped by the depth limit, before recursion can use up
    // the stack.
    for (Case const& c : cases) {
        EXPECT_EQ(c.message, ioErrorMessage([&] { readRecord(c.bytes); })) << c.what;
    }
}

TEST(PluginUndoRecordTest, AcceptsEmptyStatesAndEightLevelsOfNesting)
{
    // The fields are type id 1, a state of no bytes, a modulated value count of -3 and no nested
    // change. Unlike a negative state size, a negative count is accepted and gives an empty list.
    SmartPtr<PluginUndoStateData> empty = readRecord(header().int32(1).int32(0).int32(-3).byte(0).asString());
    auto* change = static_cast<CompletePluginUndoStateChange*>(empty->getChange());
    EXPECT_TRUE(change->getStateBytes().empty());
    EXPECT_TRUE(change->getModulatedValues().empty());

    // Eight is the deepest nesting accepted; the refusal table starts at nine. Writing the record
    // back shows that no level was dropped.
    SmartPtr<PluginUndoStateData> deep = readRecord(nestedComposites(8));
    EXPECT_EQ(nestedComposites(8), recordBytes(*deep));
}

// 2^29 bytes of state are read; the file is sparse, so the test costs memory but no disk.
TEST(PluginUndoRecordTest, AcceptsTheLargestState)
{
    base::core::testing::TemporaryDirectory directory;
    std::string const path = directory.file("large");
    uint32_t const size = 1u << 29;
    {
        // The enclosing block closes this stream, so its buffered bytes are in the file before it
        // is opened for reading.
        std::ofstream out(path, std::ios::binary);
        out << header().int32(1).int32(size).asString();
        out.seekp(static_cast<std::streamoff>(size), std::ios::cur);
        // The modulated value count and the nested-change flag sit behind the gap. Writing them
        // also gives the file its length, since seeking past the end does not extend it by itself.
        out << stored().int32(0).byte(0).asString();
    }
    SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::create(path.c_str());
    PluginUndoStateData record;
    record.read(*in);
    EXPECT_EQ(size, static_cast<CompletePluginUndoStateChange*>(record.getChange())->getStateBytes().size());
}

// Sizes and counts come from a file that may be hostile: none of them may reserve
// memory before the bytes behind it have been read. Under an address-space limit far
// below what they announce, each read must end with the end of the stream.
TEST(PluginUndoRecordTest, HostileSizesAndCountsAllocateNothingAhead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not run under an address-space limit";
#endif
    base::core::testing::TemporaryDirectory directory;
    std::string const path = directory.file("hostile");
    // A size of 2^29 passes the size check, so just the ten bytes that really follow can end this
    // read.
    std::string const beyondFile = header().int32(1).int32(int64_t(1) << 29).chars("0123456789").asString();
    base::core::testing::writeWholeFile(path, beyondFile);
    // The counts of 0x7FFFFFFF stand in a composite, in the modulated values and in two composites
    // nested in a complete state. Some are followed by one whole entry, so reading starts normally
    // before the bytes run out.
    std::vector<std::string> const memoryCases = {
        beyondFile,
        header().int32(2).int32(0x7FFFFFFF).int32(0).int32(1).float64(0).float64(1).asString(),
        header().int32(1).int32(0).int32(0x7FFFFFFF).int32(1).float64(0.5).asString(),
        header().int32(1).int32(0).int32(0).byte(1).int32(2).int32(0x7FFFFFFF).int32(2).int32(0x7FFFFFFF).asString(),
    };
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege and would bind every later test in this process.
    base::core::testing::ChildResult result = base::core::testing::runInChild([&] {
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit limit{};
        // The first field of statm is the size of the address space in pages. The child may grow
        // by 64 MiB from there, far less than the 512 MiB announced, so an early allocation of
        // that size fails.
        limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (64ul << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return 10;
        }
        int failures = 0;
        try {
            SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::create(path.c_str());
            PluginUndoStateData().read(*in);
        } catch (base::core::EOSException const&) {
        } catch (...) {
            failures |= 1;
        }
        for (size_t i = 0; i < memoryCases.size(); ++i) {
            try {
                readRecord(memoryCases[i]);
            } catch (base::core::EOSException const&) {
                // The end of the stream is the one good outcome. A read that returns and a read
                // that throws something else, such as bad_alloc, both go on to the failure bit
                // below.
                continue;
            } catch (...) {
            }
            // Each memory case has its own bit in the exit status: the first sets 2 and the fourth
            // 16, while 1 belongs to the file read above.
            failures |= 2 << i;
        }
        return failures;
    });
    EXPECT_TRUE(result.exited) << result.err;
    EXPECT_EQ(0, result.exitStatus) << result.err;
}

TEST(PluginUndoChangeTest, CompositesUndoLastFirstAndRedoInOrder)
{
    RecordingUndoTarget target;
    SmartPtr<PluginUndoStateChange> change = composite({parameter(1, 0.1, 0.2), parameter(2, 0.3, 0.4), parameter(3, 0.5, 0.6)});
    ASSERT_TRUE(change->canApplyDeltasToUndoToPreviousState());
    // Undo sends the old value and redo the new one, so parameter(3, 0.5, 0.6) gives the first
    // call with 0.5 and the last with 0.6.
    change->applyDeltasToUndoToPreviousState(target);
    change->applyDeltasToRedoFromPreviousState(target);
    EXPECT_EQ((std::vector<std::string>{"parameter 3 0.5", "parameter 2 0.3", "parameter 1 0.1", "parameter 1 0.2",
                                        "parameter 2 0.4", "parameter 3 0.6"}),
              target.mCalls);
}

TEST(PluginUndoChangeTest, AnswersWhetherItCanBeSteppedOver)
{
    struct Case {
        char const* what;
        SmartPtr<PluginUndoStateChange> change;
        bool complete, containsDelta, canUndo, canRedo;
    } const cases[] = {
        {"parameter", parameter(1, 0, 1), false, false, true, true},
        {"empty composite", composite({}), false, false, true, true},
        {"composite with a delta that cannot undo", composite({parameter(1, 0, 1), delta({1}, 1, false)}), false, true, false, true},
        {"undoable delta", delta({1}, 1, true), false, true, true, true},
        {"complete state alone", complete("x"), true, false, false, false},
        {"complete state with a nested delta", complete("x", {}, delta({1}, 1, false)), true, true, false, true},
        {"complete state with a nested composite", complete("x", {}, composite({parameter(1, 0, 1)})), true, false, false, true},
    };
    // A composite can be undone when all its children can, so one delta that cannot is enough to
    // refuse; redo is still possible. A complete state refuses undo whatever it holds, and here it
    // allows redo when it has a nested change. The search for deltas looks into nested changes as
    // well.
    for (Case const& c : cases) {
        EXPECT_EQ(c.complete, c.change->isCompleteState()) << c.what;
        EXPECT_EQ(c.containsDelta, c.change->containsDelta()) << c.what;
        EXPECT_EQ(c.canUndo, c.change->canApplyDeltasToUndoToPreviousState()) << c.what;
        EXPECT_EQ(c.canRedo, c.change->canApplyDeltasToRedoFromPreviousState()) << c.what;
    }
}

TEST(PluginUndoChangeTest, DeltasAreCheckedBeforeThePluginGetsThem)
{
    RecordingUndoTarget target;
    delta({1, 2}, 3, true)->applyDeltasToUndoToPreviousState(target);
    // The complete state itself sends nothing to the target; it passes the redo on to its nested
    // delta. The empty composite after it adds no call, not even a check.
    complete("x", {}, delta({4}, 3, true))->applyDeltasToRedoFromPreviousState(target);
    composite({})->applyDeltasToUndoToPreviousState(target);
    EXPECT_EQ((std::vector<std::string>{"check 3", "undo delta 1,2 v3", "check 3", "redo delta 4 v3"}), target.mCalls);

    target.mCalls.clear();
    target.mRefusedFormatVersion = 5;
    EXPECT_EQ("Plug-in does not support undo delta format version 5",
              ioErrorMessage([&] { delta({1}, 5, true)->applyDeltasToRedoFromPreviousState(target); }));
    // The target records the check before refusing, so a lone "check 5" proves that the delta was
    // not handed over afterwards.
    EXPECT_EQ((std::vector<std::string>{"check 5"}), target.mCalls);
}

TEST(PluginUndoChangeDeathTest, CompleteStateIsNeverUndoneInPlace)
{
    // The threadsafe style starts the test binary again for the child that dies, instead of
    // carrying on in a bare fork, where threads of the parent would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingUndoTarget target;
    // A complete state answers false when asked whether it can be undone. Callers have to ask
    // first, because going ahead ends the process and throws nothing that could be caught.
    EXPECT_DEATH(complete("x")->applyDeltasToUndoToPreviousState(target),
                 "Illegal state: applyDeltasToUndoToPreviousState should be overridden");
}

} // namespace
