// The undo history file: loading and verifying it, cutting it back after a crash,
// appending, reading back and closing on the writer thread, and that thread's life.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/IOException.h"
#include "base/core/Semaphore.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/ThreadsByName.h"
#include "support/UndoTestSupport.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::captureFd;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::writeWholeFile;
using namespace undotest;

namespace {

// Compares the history file byte by byte with records built by record() and recordBytes(), and
// loaded trees with the text of treeText(). addState() links a state into the tree at once and
// leaves the writing to a writer thread shared by all histories, so tests drain() before they look
// at the file. loadStateData() queues its read behind earlier appends and waits for it. Calling
// create() again on the same path plays the part of a restart after a crash. Idle times follow
// sFakeNow.
char const* const CATEGORY = "Tonvik Test Plug-in";

// Moved by hand, this clock lets a test stop exactly on a limit and then go one millisecond
// further. It keeps its value between tests, so each user sets a start value first.
int64_t sFakeNow = 0;
int64_t fakeClock() { return sFakeNow; }

// Which states a history holds: "id<parent" for each, in the order of the tree
// (roots in order, each state before its children).
std::string treeText(PluginUndoHistory const& history)
{
    std::string text;
    std::function<void(PluginUndoState const&)> visit = [&](PluginUndoState const& state) {
        // A root has no parent and prints 0. In the golden file 5<2 comes after 4<3 because state
        // 3, the first child of 2, is visited with its own children before state 5.
        text += (text.empty() ? "" : " ") + std::to_string(state.getId()) + "<" +
                std::to_string(state.getParent() != nullptr ? state.getParent()->getId() : 0);
        for (SmartPtr<PluginUndoState> const& child : state.getChildren()) {
            visit(*child);
        }
    };
    for (SmartPtr<PluginUndoState> const& root : history.getRootStates()) {
        visit(*root);
    }
    return text;
}

std::string concatenated(std::vector<SmartPtr<PluginUndoStateData>> const& records)
{
    // The file consists of records laid end to end, with no header or index around them, so
    // joining their bytes gives the exact file to expect.
    std::string bytes;
    for (SmartPtr<PluginUndoStateData> const& record : records) {
        bytes += recordBytes(*record);
    }
    return bytes;
}

class PluginUndoHistoryTest : public ::testing::Test {
protected:
    // Each call loads what the path holds at that moment. A missing file gives an empty history,
    // and a complete but unusable first record gives a null pointer.
    SmartPtr<PluginUndoHistory> create() { return PluginUndoHistory::create(&mTarget, String(CATEGORY), String(mPath.c_str())); }
    // Everything queued so far has been written, read or closed.
    static void drain() { PluginUndoHistory::waitForUndoWriterThread(); }
    std::string file() const { return readWholeFile(mPath); }

    base::core::testing::TemporaryDirectory mDirectory;
    // The directory "history" does not exist yet. Tests that place a file there must make it
    // first, while the others leave that to the first write. mDirectory has to be declared above,
    // as this initializer uses it.
    std::string mPath = mDirectory.file("history/undo.history");
    RecordingUndoTarget mTarget;
};

TEST_F(PluginUndoHistoryTest, LoadsAHistoryFileIntoItsTree)
{
    mkdir(mDirectory.file("history").c_str(), 0700);
    std::string const golden = goldenFile("history.bin");
    writeWholeFile(mPath, golden);
    SmartPtr<PluginUndoHistory> history;
    std::string const log = captureFd(1, [&] { history = create(); });
    ASSERT_TRUE(history) << log;
    EXPECT_EQ("1<0 2<1 3<2 4<3 5<2 6<0 7<6", treeText(*history));
    // Loading builds the tree but picks no current state; the caller must choose one before new
    // states can be added below it.
    EXPECT_EQ(nullptr, history->getCurrentState());
    EXPECT_TRUE(history->isLoadedFromFile());
    // The next id is one above the highest in the file, which is 7.
    EXPECT_EQ(8u, history->getNextStateId());
    EXPECT_EQ(std::string::npos, log.find("truncat")) << log;
    // An intact file is only read: loading must not cut or rewrite it.
    EXPECT_EQ(golden, file());

    PluginUndoState* delta = history->findState(4);
    EXPECT_TRUE(delta->containsDelta());
    EXPECT_FALSE(delta->canUndo());
    PluginUndoState* branch = history->findState(5);
    EXPECT_TRUE(branch->isCompleteState());
    EXPECT_TRUE(branch->canRedo());
    EXPECT_FALSE(branch->canUndo());

    // Each state's record comes back from its offset.
    std::vector<SmartPtr<PluginUndoStateData>> const records = goldenHistoryRecords();
    for (SmartPtr<PluginUndoStateData> const& record : records) {
        SmartPtr<PluginUndoStateData> readBack = history->findState(record->getStateId())->loadStateData();
        EXPECT_EQ(recordBytes(*record), recordBytes(*readBack)) << record->getStateId();
    }
}

// A crash can cut the file anywhere. Whatever the cut, loading keeps exactly the
// records that end before it, cuts the file back to their end, and the next record
// is appended there.
TEST_F(PluginUndoHistoryTest, LoadingACutFileKeepsTheRecordsBeforeTheCut)
{
    mkdir(mDirectory.file("history").c_str(), 0700);
    std::string const golden = goldenFile("history.bin");
    std::vector<SmartPtr<PluginUndoStateData>> const records = goldenHistoryRecords();
    std::vector<size_t> ends;
    for (SmartPtr<PluginUndoStateData> const& record : records) {
        // Holds the offset at which each record ends. Records of 100 and 40 bytes, for example,
        // would give 100 and 140.
        ends.push_back((ends.empty() ? 0 : ends.back()) + recordBytes(*record).size());
    }
    // This ties the golden file to the records built in code. If they differed in length, the cuts
    // below would be judged by wrong ends.
    ASSERT_EQ(golden.size(), ends.back());
    std::string const expectedTrees[] = {"1<0", "1<0 2<1", "1<0 2<1 3<2", "1<0 2<1 3<2 4<3", "1<0 2<1 3<2 4<3 5<2",
                                         "1<0 2<1 3<2 4<3 5<2 6<0", "1<0 2<1 3<2 4<3 5<2 6<0 7<6"};
    SmartPtr<PluginUndoStateChange> const next = parameter(42, 0.25, 0.75);
    SmartPtr<PluginUndoStateChange> const first = complete("fresh");

    // Both extremes are included: an empty file at 0 and the uncut file at the full size.
    for (size_t cut = 0; cut <= golden.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        writeWholeFile(mPath, golden.substr(0, cut));
        size_t kept = 0;
        // A record counts only if it is there to its last byte. With ends at 100 and 140, a cut at
        // 139 keeps one record and a cut at 140 keeps two.
        while (kept < ends.size() && ends[kept] <= cut) {
            ++kept;
        }
        SmartPtr<PluginUndoHistory> history;
        std::string const log = captureFd(1, [&] { history = create(); });
        ASSERT_TRUE(history) << log;
        size_t const end = kept == 0 ? 0 : ends[kept - 1];
        EXPECT_EQ(golden.substr(0, end), file());
        bool const truncated = end != cut;
        // The truncation messages belong to files with at least one whole record. If even the
        // first is incomplete, a new history is started and a different message is logged.
        EXPECT_EQ(truncated && kept > 0,
                  log.find("Plug-in undo history file is only partially complete so truncating to last successful "
                           "state") != std::string::npos)
            << log;
        EXPECT_EQ(truncated && kept > 0, log.find("Plug-in undo history file successfully truncated") != std::string::npos);

        if (kept == 0) {
            // Nothing usable: a new history, whose first record starts the file anew.
            EXPECT_TRUE(history->getRootStates().empty());
            EXPECT_NE(std::string::npos, log.find("starting a new history")) << log;
            PluginUndoState* state = history->addState(first);
            drain();
            EXPECT_EQ(0, state->getRecordOffset());
            EXPECT_EQ(recordBytes(*record(1, 0, first)), file());
            continue;
        }
        EXPECT_EQ(expectedTrees[kept - 1], treeText(*history));
        uint32_t const lastId = records[kept - 1]->getStateId();
        // A loaded history has no current state, and addState() puts the new state below the
        // current one, so the last kept state is selected first.
        history->setCurrentState(history->findState(lastId));
        // Ids continue above the highest kept one (and never reuse 2, which a lost second
        // record may have had).
        uint32_t const nextId = std::max<uint32_t>(2, lastId) + 1;
        PluginUndoState* state = history->addState(next);
        drain();
        EXPECT_EQ(nextId, state->getId());
        EXPECT_EQ(static_cast<int64_t>(end), state->getRecordOffset());
        EXPECT_EQ(golden.substr(0, end) + recordBytes(*record(nextId, lastId, next)), file());
        EXPECT_EQ(recordBytes(*record(nextId, lastId, next)), recordBytes(*state->loadStateData()));
    }
}

TEST_F(PluginUndoHistoryTest, LoadingEndsAtTheFirstInconsistentRecord)
{
    mkdir(mDirectory.file("history").c_str(), 0700);
    SmartPtr<PluginUndoStateData> const first = record(1, 0, complete("one"));
    SmartPtr<PluginUndoStateData> const second = record(2, 1, parameter(1, 0, 1));
    struct Case {
        char const* what;
        std::vector<SmartPtr<PluginUndoStateData>> records;
        // Counted from the front, because loading stops at the first bad record. In "unknown
        // previous state" the good record behind the bad one is dropped too.
        size_t keptRecords;
        std::string tree;
        // Never below 3 once state 1 is loaded, even if nothing else is kept. The last case has
        // ids 1, 9 and 4, and the highest decides, so it expects 10.
        uint64_t nextId;
    } const cases[] = {
        {"only the first record", {first}, 1, "1<0", 3},
        {"ends at a record boundary", {first, second}, 2, "1<0 2<1", 3},
        {"repeated id", {first, second, record(2, 1, parameter(1, 1, 2)), record(3, 1, parameter(1, 0, 2))}, 2, "1<0 2<1", 3},
        {"second state 1", {first, record(1, 0, complete("again"))}, 1, "1<0", 3},
        {"unknown previous state", {first, record(3, 9, parameter(1, 0, 1)), second}, 1, "1<0", 3},
        {"root that is no complete state", {first, record(2, 0, parameter(1, 0, 1))}, 1, "1<0", 3},
        {"second root", {first, record(2, 0, complete("two")), record(3, 2, parameter(1, 0, 1))}, 3, "1<0 2<0 3<2", 4},
        {"state id 0", {first, record(0, 1, parameter(1, 0, 1)), second}, 1, "1<0", 3},
        {"ids need not be dense", {first, record(9, 1, parameter(1, 0, 1)), record(4, 9, parameter(1, 1, 0))}, 3, "1<0 9<1 4<9", 10},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        writeWholeFile(mPath, concatenated(c.records));
        SmartPtr<PluginUndoHistory> history;
        std::string const log = captureFd(1, [&] { history = create(); });
        ASSERT_TRUE(history) << log;
        EXPECT_EQ(c.tree, treeText(*history));
        EXPECT_EQ(c.nextId, history->getNextStateId());
        std::vector<SmartPtr<PluginUndoStateData>> kept(c.records.begin(), c.records.begin() + c.keptRecords);
        // The rejected records are gone from the file as well, so the next append follows directly
        // on the last good one.
        EXPECT_EQ(concatenated(kept), file());
        EXPECT_EQ(kept.size() != c.records.size(), log.find("truncating to last successful state") != std::string::npos);
    }
}

TEST_F(PluginUndoHistoryTest, AnUnusableFirstRecordGivesNoHistory)
{
    mkdir(mDirectory.file("history").c_str(), 0700);
    std::string badBool = recordBytes(*record(1, 0, complete("x")));
    // This record ends in a bool, and 2 is neither of its two values. The record keeps its full
    // length, so it counts as damaged and not as cut off.
    badBool.back() = 2;
    struct Case {
        std::string bytes;
        std::string message;
    } const cases[] = {
        {recordBytes(*record(2, 0, complete("x"))), "Initial plug-in state is not 1"},
        {recordBytes(*record(1, 0, parameter(1, 0, 1))), "Initial plug-in state in plug-in history file is not a complete state"},
        {recordBytes(*record(1, 5, complete("x"))), "Initial plug-in state does not have previous state id of 0 but instead 5"},
        {badBool, "Unexpected value for bool"},
    };
    // An incomplete first record leads to a new history, but a complete one with wrong content
    // does not. The file then stays untouched and the caller gets no history at all.
    for (Case const& c : cases) {
        writeWholeFile(mPath, c.bytes);
        SmartPtr<PluginUndoHistory> history;
        std::string const log = captureFd(1, [&] { history = create(); });
        EXPECT_FALSE(history) << c.message;
        EXPECT_NE(std::string::npos, log.find(std::string(CATEGORY))) << log;
        EXPECT_NE(std::string::npos, log.find("Error loading plug-in undo history: " + c.message)) << log;
        EXPECT_EQ(c.bytes, file()) << "a complete first record is left as it is";
    }

    // Neither a directory nor a pipe is taken for a history file (opening a pipe would block).
    std::string const directoryPath = mDirectory.file("a-directory");
    std::string const pipePath = mDirectory.file("a-pipe");
    mkdir(directoryPath.c_str(), 0700);
    mkfifo(pipePath.c_str(), 0600);
    for (std::string const& path : {directoryPath, pipePath}) {
        SmartPtr<PluginUndoHistory> history;
        std::string const log =
            captureFd(1, [&] { history = PluginUndoHistory::create(&mTarget, String(CATEGORY), String(path.c_str())); });
        EXPECT_FALSE(history);
        EXPECT_NE(std::string::npos, log.find("Error loading plug-in undo history: Plug-in undo history path is not a regular file"))
            << log;
    }
}

TEST_F(PluginUndoHistoryTest, ANewHistoryCreatesItsFileAndDirectoryWithTheFirstRecord)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->getRootStates().empty());
    EXPECT_FALSE(history->isLoadedFromFile());
    struct stat status;
    EXPECT_NE(0, stat(mPath.c_str(), &status)) << "nothing is written before the first state";

    SmartPtr<PluginUndoStateChange> const initial = complete("initial", {{4, 0.5}});
    SmartPtr<PluginUndoStateChange> const change = composite({parameter(1, 0, 1), parameter(2, 1, 0)});
    EXPECT_EQ(1u, history->addState(initial)->getId());
    // No setCurrentState() is needed here: adding a state makes it the current one, so the second
    // state gets the first as its parent.
    PluginUndoState* second = history->addState(change);
    EXPECT_EQ(2u, second->getId());
    EXPECT_EQ(history->findState(1), second->getParent());
    // Read back at once: the append queued before it has run.
    EXPECT_EQ(recordBytes(*record(2, 1, change)), recordBytes(*second->loadStateData()));
    // The file can be read without drain(), because the read-back above returned only after both
    // appends had run.
    EXPECT_EQ(recordBytes(*record(1, 0, initial)) + recordBytes(*record(2, 1, change)), file());
}

TEST_F(PluginUndoHistoryTest, TheFileClosesWhenIdleAndReopensForAppending)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    history->setClock(&fakeClock);
    sFakeNow = 100000;
    SmartPtr<PluginUndoStateChange> const initial = complete("initial");
    history->addState(initial);
    drain();

    std::string log = captureFd(1, [&] {
        // One millisecond short of the limit, counted from the append at 100000, the file has to
        // stay open.
        sFakeNow += PluginUndoHistory::CLOSE_FILE_WHEN_IDLE_MS - 1;
        history->onIdle();
        drain();
    });
    EXPECT_EQ(std::string::npos, log.find("Closing")) << log;
    log = captureFd(1, [&] {
        // Now the limit is reached exactly, and that is enough to close the file. The second
        // onIdle() must find it closed already and log nothing.
        sFakeNow += 1;
        history->onIdle();
        drain();
        history->onIdle();
        drain();
    });
    EXPECT_NE(std::string::npos, log.find("Closing plug-in undo history file")) << log;
    // The first and the last occurrence are the same, so the message was logged once.
    EXPECT_EQ(log.find("Closing"), log.rfind("Closing")) << "closed once";

    SmartPtr<PluginUndoStateChange> const change = parameter(3, 0.5, 0.25);
    PluginUndoState* second = history->addState(change);
    drain();
    std::string const firstRecord = recordBytes(*record(1, 0, initial));
    // The reopened file is appended to and not started anew, so the second record begins where the
    // first ends.
    EXPECT_EQ(static_cast<int64_t>(firstRecord.size()), second->getRecordOffset());
    EXPECT_EQ(firstRecord + recordBytes(*record(2, 1, change)), file());
}

TEST_F(PluginUndoHistoryTest, AQuietChangeFinishesOnTheFirstTickAfterItsIdleTime)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    history->setClock(&fakeClock);
    struct Case {
        // Depth 0 stands for a change outside any edit, started by markNeedsCompleteState(). Depth
        // 1 stands for a change started by beginEdit(), which has an idle limit of its own.
        int32_t editDepth;
        int64_t idleTime;
    } const cases[] = {{0, PluginUndoHistory::FINISH_CHANGE_WHEN_IDLE_MS}, {1, PluginUndoHistory::FINISH_CHANGE_WHEN_IDLE_IN_EDIT_MS}};
    for (Case const& c : cases) {
        sFakeNow = 500000;
        captureFd(1, [&] {
            if (c.editDepth > 0) {
                history->beginEdit();
            } else {
                history->markNeedsCompleteState();
            }
        });
        // Exactly at the limit the change is still open; it takes one millisecond more to finish
        // it. The closing of the file differs, as that happens on the limit itself.
        sFakeNow += c.idleTime;
        history->onIdle();
        EXPECT_TRUE(history->isChangeInProgress()) << c.editDepth;
        sFakeNow += 1;
        captureFd(1, [&] { history->onIdle(); });
        EXPECT_FALSE(history->isChangeInProgress()) << c.editDepth;
        EXPECT_EQ(c.editDepth, history->getEditDepth()) << "finishing leaves the edits open";
        history->endEdit();
    }
}

TEST_F(PluginUndoHistoryTest, AFailedWriteStopsWritingAndItsStatesCannotBeReadBack)
{
    // The history's directory cannot be made: a file stands in its place.
    writeWholeFile(mDirectory.file("history"), "not a directory");
    // This succeeds although the directory cannot be made, because nothing is created on disk
    // before the first state is written.
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    PluginUndoState* first = nullptr;
    std::string log = captureFd(1, [&] {
        first = history->addState(complete("initial"));
        history->addState(parameter(1, 0, 1));
        drain();
    });
    EXPECT_NE(std::string::npos, log.find("Error writing plug-in undo state to history file: ")) << log;
    EXPECT_EQ(log.find("Error writing"), log.rfind("Error writing")) << "no second attempt";
    // The state stays in the tree after the failed write, but its offset remains -1. That is how a
    // later read-back knows there is no record to look for.
    EXPECT_EQ(-1, first->getRecordOffset());
    EXPECT_EQ("Error loading plug-in undo state data with id 1: Could not load undo history state for plug-in as state "
              "offset is not known",
              ioErrorMessage([&] { first->loadStateData(); }));
}

TEST_F(PluginUndoHistoryTest, AReadBackRefusesARecordOfAnotherState)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    history->addState(complete("initial"));
    PluginUndoState* second = history->addState(parameter(1, 0, 1));
    drain();
    // Someone else's history now lies at this path, with other ids at the same offsets.
    std::string replaced = file();
    // Byte 7 of the record is the lowest byte of its state id, so state 2 turns into state 9. All
    // lengths stay the same, and the record can still be read in full at the known offset.
    replaced[second->getRecordOffset() + 7] = 9;
    writeWholeFile(mPath, replaced);
    EXPECT_EQ("Error loading plug-in undo state data with id 2: Plug-in undo history file holds state 9 from state 1 "
              "where state 2 from state 1 was written",
              ioErrorMessage([&] { second->loadStateData(); }));
}

TEST_F(PluginUndoHistoryTest, NoStateIsAddedOnceEveryIdIsUsed)
{
    mkdir(mDirectory.file("history").c_str(), 0700);
    // The second record uses the highest id that fits into 32 bits. Gaps between ids are allowed,
    // so two records are enough to use them up.
    writeWholeFile(mPath, concatenated({record(1, 0, complete("one")), record(0xFFFFFFFFu, 1, parameter(1, 0, 1))}));
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    // The next id is held in 64 bits, so it goes on to 4294967296 and does not wrap round to 0.
    EXPECT_EQ(uint64_t(1) << 32, history->getNextStateId());
    history->setCurrentState(history->findState(0xFFFFFFFFu));
    std::string const before = file();
    PluginUndoState* state = nullptr;
    std::string const log = captureFd(1, [&] {
        state = history->addState(parameter(1, 1, 0));
        drain();
    });
    // With no id left, no state is made at all. Callers of addState() therefore have to expect a
    // null pointer.
    EXPECT_EQ(nullptr, state);
    EXPECT_NE(std::string::npos, log.find("no further undo states are recorded")) << log;
    EXPECT_EQ(before, file());
}

// Offsets in the file are 32-bit: a record that would reach past 4 GiB is not written,
// nor anything after it. The file is sparse: eight roots of nearly 512 MiB of zeros.
TEST_F(PluginUndoHistoryTest, NothingIsWrittenPastFourGibibytes)
{
    mkdir(mDirectory.file("history").c_str(), 0700);
    uint64_t const limit = uint64_t(1) << 32;
    std::string const lastRoot = recordBytes(*record(8, 0, complete("")));
    // Each root takes (4294967296 - 8) / 8 = 536870911 bytes in all, and the size of an empty
    // record is taken off to leave the state bytes. Eight roots end at 4294967288, 8 bytes below
    // the limit.
    uint64_t const rootSize = (limit - 8) / 8 - lastRoot.size(); // state bytes per root
    {
        FILE* out = fopen(mPath.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        for (uint32_t id = 1; id <= 8; ++id) {
            std::string header = recordBytes(*record(id, 0, complete("")));
            // The 9 bytes are the 4 of the state size and the 5 behind the state. The size is put
            // back below with its real value, and the 5 follow after the state bytes.
            header.resize(header.size() - 9); // up to the state size
            // The braces make a string of four zero bytes. A literal "\0\0\0\0" would give an
            // empty string, as it ends at its first zero.
            header += std::string{0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                // The size is stored with its highest byte first: i = 0 shifts by 24 bits and i =
                // 3 by none.
                header[header.size() - 4 + i] = static_cast<char>((rootSize >> (24 - 8 * i)) & 0xFF);
            }
            fwrite(header.data(), 1, header.size(), out);
            // Skipping forward leaves a hole that reads as zeros without being written. The five
            // bytes written next extend the file over it.
            fseeko(out, static_cast<off_t>(rootSize), SEEK_CUR);
            fwrite("\0\0\0\0\0", 1, 5, out); // no modulated values, no nested change
        }
        fclose(out);
    }
    struct stat before{};
    stat(mPath.c_str(), &before);
    // Confirms that the file ends below 4 GiB but so close to it that 36 more bytes would reach
    // past.
    ASSERT_GT(static_cast<uint64_t>(before.st_size) + 36, limit - 1);
    ASSERT_LT(static_cast<uint64_t>(before.st_size), limit);

    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    ASSERT_EQ(8u, history->getRootStates().size());
    history->setCurrentState(history->findState(8));
    PluginUndoState* state = nullptr;
    std::string const log = captureFd(1, [&] {
        state = history->addState(parameter(1, 0, 1));
        // This second state shows that writing stays stopped after the limit was hit, without a
        // second message.
        history->addState(parameter(1, 1, 0));
        drain();
    });
    EXPECT_NE(std::string::npos, log.find("Plug-in undo history file has reached its size limit so no further undo states are written")) << log;
    EXPECT_EQ(log.find("size limit"), log.rfind("size limit")) << "logged once";
    EXPECT_EQ(-1, state->getRecordOffset());
    struct stat after{};
    stat(mPath.c_str(), &after);
    EXPECT_EQ(before.st_size, after.st_size);
}

// One writer thread serves every history, in the order the tasks were queued.
TEST_F(PluginUndoHistoryTest, HistoriesShareOneWriterThreadInQueueOrder)
{
    std::string const otherPath = mDirectory.file("other/undo.history");
    SmartPtr<PluginUndoHistory> history = create();
    SmartPtr<PluginUndoHistory> other = PluginUndoHistory::create(&mTarget, String("Other"), String(otherPath.c_str()));
    ASSERT_TRUE(history && other);
    std::vector<PluginUndoState*> states;
    for (int i = 0; i < 20; ++i) {
        // Rounds 1, 4, 7 and so on go to the other history, so tasks of both are mixed in one
        // queue.
        PluginUndoHistory& target = i % 3 == 1 ? *other : *history;
        // The first state of a history must be a complete one, so each history gets its root when
        // it has no current state yet.
        states.push_back(target.addState(target.getCurrentState() == nullptr ? complete("root")
                                                                            : parameter(i, i, i + 1)));
        // Queued right behind the append: it finds the record written.
        EXPECT_EQ(states.back()->getId(), states.back()->loadStateData()->getStateId());
    }
    // Two histories have been writing by now, and still one thread of this name exists.
    EXPECT_EQ(1u, base::core::testing::threadsNamed("PluginUndoWrite").size());
    EXPECT_TRUE(PluginUndoHistory::isUndoWriterThreadRunning());
}

// Holds the writer thread inside a task until released.
class WriterBlock {
public:
    explicit WriterBlock(PluginUndoHistory& history)
    {
        // The task uses this object's semaphores from the writer thread. Whoever makes a block
        // must release it and then wait for the writer before the block goes out of scope, as the
        // tests below do by stopping or draining.
        history.runOnUndoWriterThread([this] {
            mEntered.signal();
            mRelease.wait();
        });
        // Returns only when the writer is inside the task, so whatever is queued after the
        // constructor is certain to wait behind it.
        mEntered.wait();
    }
    void release() { mRelease.signal(); }

private:
    base::core::Semaphore mEntered{0};
    base::core::Semaphore mRelease{0};
};

TEST_F(PluginUndoHistoryTest, StoppingTheWriterThreadRunsWhatIsQueued)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    std::vector<SmartPtr<PluginUndoStateChange>> changes{complete("initial")};
    {
        WriterBlock block(*history);
        history->addState(changes[0]);
        for (int i = 1; i < 50; ++i) {
            changes.push_back(parameter(i, 0, i));
            history->addState(changes.back());
        }
        block.release();
        // All 50 appends may still be queued here. Stopping has to run them before the thread
        // ends, and since it waits for that, the block can be destroyed afterwards.
        PluginUndoHistory::stopUndoWriterThread();
    }
    EXPECT_FALSE(PluginUndoHistory::isUndoWriterThreadRunning());
    EXPECT_TRUE(base::core::testing::threadsNamed("PluginUndoWrite").empty());
    std::string expected;
    for (size_t i = 0; i < changes.size(); ++i) {
        // Index 0 holds the change of state 1, so change i belongs to state i + 1 with state i as
        // its parent, and the root gets parent 0.
        expected += recordBytes(*record(i + 1, i, changes[i]));
    }
    EXPECT_EQ(expected, file());

    // The next task starts a thread again.
    EXPECT_EQ(50u, history->findState(50)->loadStateData()->getStateId());
    EXPECT_TRUE(PluginUndoHistory::isUndoWriterThreadRunning());
}

// A read-back that the writer thread does not serve in time fails instead of hanging the
// main thread; the late completion must not touch the finished wait.
TEST_F(PluginUndoHistoryTest, AReadBackGivesUpAfterItsTimeLimit)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    PluginUndoState* state = history->addState(complete("initial"));
    // The block is queued behind the append, so the record gets written but the read-back has to
    // wait until its time is up.
    WriterBlock block(*history);
    EXPECT_EQ("Timed out waiting for the plug-in undo writer thread", ioErrorMessage([&] { state->loadStateData(); }));
    block.release();
    // The abandoned read still runs after the release. Draining lets it finish before the next
    // read shows that the writer works as before.
    drain();
    EXPECT_EQ(1u, state->loadStateData()->getStateId());
}

// A history made again for the same file (an instance recreated) sees every record its
// predecessor queued, and the predecessor's open file is closed on the writer thread.
TEST_F(PluginUndoHistoryTest, ARecreatedHistoryWaitsForItsPredecessorsRecords)
{
    SmartPtr<PluginUndoHistory> history = create();
    ASSERT_TRUE(history);
    std::string log = captureFd(1, [&] {
        // Holding the writer makes sure that the three appends are still queued when the first
        // history is dropped.
        WriterBlock block(*history);
        history->addState(complete("initial"));
        history->addState(parameter(1, 0, 1));
        history->addState(parameter(1, 1, 2));
        history = nullptr;
        // The release must come before create(). A new history waits for the queued records, and
        // with the writer still held it would wait for a release that only this thread can give.
        block.release();
        history = create();
        drain();
    });
    ASSERT_TRUE(history) << log;
    EXPECT_EQ("1<0 2<1 3<2", treeText(*history));
    EXPECT_NE(std::string::npos, log.find("Closing plug-in undo history file")) << log;
}

// The change of state `id` in the history that the killed process writes: every other
// one four megabytes of state, so that a kill can land inside an append.
SmartPtr<PluginUndoStateChange> appendedUntilKilled(uint32_t id)
{
    // 4 << 20 is 4194304 bytes. The change depends on nothing but the id, so the test process can
    // rebuild exactly what the killed process wrote: state 1 is filled with 'b' and state 3 with
    // 'd'.
    if (id % 2 == 1) {
        return complete(std::string(4 << 20, static_cast<char>('a' + id % 26)), {{id, id * 0.5}}, parameter(id, 0, 1));
    }
    return parameter(id, id, id + 1);
}

// Runs only in the copy of this binary that the next test starts and kills: appends
// states for ever, telling which are durable.
TEST(PluginUndoKilledWriterTest, AppendsUntilKilled)
{
    char const* const path = getenv("UNDO_KILLED_WRITER_PATH");
    if (!base::core::testing::isSelfRunChild() || path == nullptr) {
        GTEST_SKIP() << "the writer that the history test kills";
    }
    SmartPtr<PluginUndoHistory> history = PluginUndoHistory::create(nullptr, String(CATEGORY), String(path));
    ASSERT_TRUE(history);
    for (uint32_t id = 1;; ++id) {
        history->addState(appendedUntilKilled(id));
        // The wait comes before the report, so a line "durable 7" is not sent until record 7 has
        // been handed to the file.
        PluginUndoHistory::waitForUndoWriterThread();
        std::string const line = "durable " + std::to_string(id) + "\n";
        // Descriptor 3 is the pipe that the parent set up before starting this copy. Writing to it
        // directly leaves no reported line in a buffer that the kill would destroy.
        ASSERT_EQ(static_cast<ssize_t>(line.size()), write(3, line.data(), line.size()));
    }
}

// A writer killed at any moment loses at most the record it was appending.
TEST_F(PluginUndoHistoryTest, AWriterKilledMidAppendLosesAtMostThatRecord)
{
    int progress[2];
    ASSERT_EQ(0, pipe(progress));
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // From here to execOrExit() the code runs in the child. Its progress goes to descriptor 3,
        // apart from the test output, which is sent to /dev/null.
        dup2(progress[1], 3);
        int const quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        setenv("UNDO_KILLED_WRITER_PATH", mPath.c_str(), 1);
        setenv("TONVIK_IO_CHILD", "1", 1);
        execOrExit({"/proc/self/exe", "--gtest_filter=PluginUndoKilledWriterTest.AppendsUntilKilled"});
    }
    // The parent must give up its own writing end. Otherwise the last read loop would never see
    // the end of the pipe after the child is dead.
    close(progress[1]);
    std::string reported;
    // The last id of a complete line.
    auto lastDurable = [&]() -> size_t {
        // The text may end in the middle of a line, so the search starts from the last line end.
        // "durable 11\ndurable 1" gives 11, and text without a full line gives 0.
        size_t const lineEnd = reported.rfind('\n');
        size_t const start = lineEnd == std::string::npos ? lineEnd : reported.rfind("durable ", lineEnd);
        return start == std::string::npos ? 0 : std::stoul(reported.substr(start + 8, lineEnd - start - 8));
    };
    char buffer[256];
    while (lastDurable() < 12) {
        ssize_t const got = read(progress[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << "the writer ended early";
        reported.append(buffer, static_cast<size_t>(got));
    }
    // Kill as soon as the next record has begun to reach the file.
    off_t durableEnd = 0;
    // The records form a chain from state 1, so adding up their sizes gives the offset at which
    // the last reported record ends.
    for (uint32_t id = 1; id <= lastDurable(); ++id) {
        durableEnd += static_cast<off_t>(recordBytes(*record(id, id - 1, appendedUntilKilled(id))).size());
    }
    int exitStatus = 0;
    struct stat status{};
    // Waits until the file has grown past that offset, which means that a later record has at
    // least begun to arrive.
    while (stat(mPath.c_str(), &status) == 0 && status.st_size <= durableEnd) {
        // With WNOHANG the call returns 0 while the child is running, so the loop cannot spin for
        // ever on a dead one.
        ASSERT_EQ(0, waitpid(pid, &exitStatus, WNOHANG)) << "the writer ended early";
    }
    kill(pid, SIGKILL);
    waitpid(pid, &exitStatus, 0);
    // Lines sent between the last read and the kill are still in the pipe. They count as durable
    // too, so they are collected until the pipe ends.
    for (ssize_t got; (got = read(progress[0], buffer, sizeof buffer)) > 0;) {
        reported.append(buffer, static_cast<size_t>(got));
    }
    close(progress[0]);
    size_t const durable = lastDurable();

    SmartPtr<PluginUndoHistory> history;
    std::string const log = captureFd(1, [&] { history = create(); });
    ASSERT_TRUE(history) << log;
    uint32_t kept = 0;
    std::string expected;
    // Each state was added below the one before, so following the first child from the root
    // reaches every kept state in order of its id.
    for (PluginUndoState* state = history->getRootStates()[0].get(); state != nullptr;
         state = state->getChildren().empty() ? nullptr : state->getChildren()[0].get()) {
        ++kept;
        ASSERT_EQ(kept, state->getId());
        expected += recordBytes(*record(kept, kept - 1, appendedUntilKilled(kept)));
    }
    // One more than reported is possible: if record 15 was complete but the kill came before its
    // line was sent, 15 states are kept while 14 were reported.
    EXPECT_TRUE(kept == durable || kept == durable + 1) << kept << " states kept, " << durable << " reported durable";
    EXPECT_EQ(1u, history->getRootStates().size());
    // Compared inside EXPECT_TRUE so that a failure does not print both contents, which are many
    // megabytes long.
    EXPECT_TRUE(expected == file()) << "the file holds exactly the kept records";
}

TEST(PluginUndoStateTest, LongChainsAreSearchedAndReleasedWithoutRecursion)
{
    SmartPtr<PluginUndoStateData> const link = record(1, 0, parameter(1, 0, 1));
    SmartPtr<PluginUndoState> root(new PluginUndoState(nullptr, *record(1, 0, complete("root")), 0));
    PluginUndoState* last = root.get();
    // The chain is so deep that a search or a release taking one stack frame per state could run
    // out of stack.
    for (uint32_t id = 2; id <= 200000; ++id) {
        SmartPtr<PluginUndoState> next(new PluginUndoState(nullptr, *record(id, id - 1, parameter(1, 0, 1)), -1));
        // The parent's list keeps the new state alive when `next` goes out of scope, so the plain
        // pointer `last` stays usable for the next round.
        last->addChild(next);
        last = next.get();
    }
    SmartPtr<PluginUndoState> sibling(new PluginUndoState(nullptr, *record(200001, 1, parameter(1, 0, 1)), -1));
    // Hangs beside the long chain, so the search has to look beyond the root's first branch to
    // find it.
    root->addChild(sibling);
    EXPECT_EQ(last, root->findState(200000));
    EXPECT_EQ(sibling.get(), root->findState(200001));
    EXPECT_EQ(nullptr, root->findState(1)) << "the state itself is not searched";
    // Drops the last reference to the root and with it the whole chain. Only the sibling is still
    // held, by its own pointer.
    root = nullptr;
}

} // namespace
