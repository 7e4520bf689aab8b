// What the CLAP test plug-in calls on the host of its CLAP instance, in a host of this
// process: the host's extension table, the main-thread check, the three host requests,
// the log, latency and port callbacks, and the further host extensions: undo, track info
// and project location, transport control, scratch memory and the mini curve display.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ClapPluginInstanceTestSupport.h"
#include "base/core/IOException.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"

using base::core::String;

// --- The host extension table --------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, theHostAnswersItsOwnExtensionsOnly)
{
    ClapPluginInstance& instance = created(EFFECT);
    clap_host const* host = instance.getClapHost();
    struct Case {
        char const* id;
        bool offered;
    };
    // Some extensions are listed under a draft id and a final id; both must be answered, since a
    // plug-in asks for the id its headers define. For an id the host does not offer, null is the
    // CLAP way to say so.
    Case const cases[] = {
        {"clap.thread-check", true}, {"clap.log", true},         {"clap.state", true},
        {"clap.latency", true},      {"clap.thread-pool", true}, {"clap.params", true},
        {"clap.audio-ports", true},  {"clap.note-ports", true},  {"clap.preset-load", false},
        {"clap.render", false},      {"clap.gui", true},        {"clap.context-menu/1", true},
        {"clap.context-menu.draft/0", true}, {"clap.undo/4", true}, {"clap.timer-support", true},
        {"clap.posix-fd-support", true},     {"clap.voice-info", true}, {"", false},
        {"clap.note-name", true}, {"clap.remote-controls/2", true}, {"clap.remote-controls.draft/2", true},
        {"clap.track-info/1", true}, {"clap.track-info.draft/1", true}, {"clap.transport-control/1", true},
        {"clap.scratch-memory/1", true}, {"clap.mini-curve-display/3", true},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(host->get_extension(host, c.id) != nullptr, c.offered) << c.id;
    }
    // A plug-in may keep the pointer it was given, so a second query has to return the same table.
    EXPECT_EQ(host->get_extension(host, "clap.log"), host->get_extension(host, "clap.log"));
    EXPECT_EQ(host->get_extension(host, nullptr), nullptr);
}

// --- Main-thread check and the host requests -------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, mainThreadOnlyCallbacksReportTheWrongThreadVerbatimOnEveryCall)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.activate=own:noteportsrescan,own:noteportsrescan");
    // The first activation, inside finished(), has already made these calls outside the capture.
    // Only those of the second activation are counted.
    instance.deactivate();
    std::string const log = captureFd(1, [&] {
        instance.activate();
        // The posted work serves the rescans, and the idle call after it passes on the reports
        // that were queued off the main thread.
        runPosted();
        instance.onMainThreadIdle();
    });
    // The message is matched letter for letter, spelling included, so a change to its text has to
    // be made here too. Two calls give two reports: this one is not limited to the first.
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Plugin called clap_host_hote_ports.rescan() on the wrong thread, "
                           "is must be called on the main thraed."),
              2u)
        << log;
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginMisbehavingNotification"), 2u);
    // The call was still served: the dialect is chosen again on the main thread.
    EXPECT_GE(journal("note_ports.count main in").size(), 3u);

    std::atomic<bool> onMain{false};
    // Besides reporting, the check tells its caller whether the thread was right: true here, false
    // on the new thread below.
    EXPECT_TRUE(instance.checkMainThread("anything"));
    std::thread([&] { onMain = instance.checkMainThread("clap_host_params.rescan"); }).join();
    EXPECT_FALSE(onMain.load());
}

// Calls of on_main_thread are counted twice: right after the activation, which shows the direct
// ones, and after the posted work. Requests made inside init or inside the callback itself are
// posted, so the plug-in is never entered again from its own call.
TEST_F(ClapPluginInstanceTest, requestCallbackRunsAtOnceOnlyOnTheMainThreadOutsideInitAndTheCallback)
{
    struct Case {
        std::string options;
        std::size_t before; // on_main_thread calls before the posted work runs
        std::size_t after;
    };
    Case const cases[] = {
        {"/at.activate=callback", 1, 1},                         // main thread: at once
        {"/at.init=callback", 0, 1},                             // inside init: posted
        {"/at.activate=own:callback,own:callback", 0, 1},        // worker thread: one pending
        {"/at.activate=callback/at.onmain=callback", 1, 2},      // from the callback: posted, no recursion
        {"/at.init=callback,callback,own:callback", 0, 1},       // at most one pending
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        // The journal is shared by the instances of all cases, so calls of the previous case would
        // be counted too.
        mJournal.clear();
        ClapPluginInstance& instance = created(EFFECT + c.options, id++);
        // Activated by hand, so that the first count can be taken before any posted work has run.
        instance.activate();
        EXPECT_EQ(journal("on_main_thread").size(), c.before);
        runPosted();
        Lines const calls = journal("on_main_thread");
        EXPECT_EQ(calls.size(), c.after);
        for (std::string const& call : calls) {
            EXPECT_EQ(call, "on_main_thread main");
        }
    }
}

// Each of the three requests is made twice within one block. Repeats are merged while one is
// pending, so the engine gets one of each and the plug-in one callback.
TEST_F(ClapPluginInstanceTest, processAndRestartRequestsReachTheEngineOnce)
{
    ClapPluginInstance& instance =
        finished(EFFECT + "/at.process=process,process,restart,restart,callback,callback");
    startProcessing(instance);
    processBlock(instance);
    // The callback was requested on the audio thread, so it must wait until the main thread runs
    // the posted work.
    EXPECT_TRUE(journal("on_main_thread").empty());
    runPosted();
    std::string const responses = joinedLines(sent());
    EXPECT_EQ(countOf(responses, "PluginProcessRequest"), 1u) << responses;
    EXPECT_EQ(countOf(responses, "RequestRestartProcessingNotification"), 1u) << responses;
    EXPECT_EQ(journal("on_main_thread"), (Lines{"on_main_thread main"}));
}

// --- Host callbacks: log, latency, ports, state ---------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, logLinesAreDecodedAndOnlyMainThreadErrorsAreKept)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.activate=loginvalid,own:logerror");
    instance.deactivate();
    std::string const log = captureFd(1, [&] { instance.activate(); });
    EXPECT_EQ(countOf(log, "plugin tried to log with invalid UTF-8"), 1u) << log;
    EXPECT_EQ(countOf(log, "test plug-in error"), 1u) << log;
    // The error came from the plug-in's own thread: it is printed but not kept as the last error.
    EXPECT_TRUE(instance.getLastPluginError().isEmpty());

    // The same error logged on the main thread is kept. Failed undo deltas add such a logged error
    // to their message.
    ClapPluginInstance& main = finished(EFFECT + "/at.activate=logerror", 2);
    EXPECT_EQ(main.getLastPluginError().getStdString(), "test plug-in error");
}

// Three outcomes: an unchanged latency is silent, a change without the latency extension is
// reported and ignored, and a change while activated is reported and still marked for the engine.
TEST_F(ClapPluginInstanceTest, latencyChangesAreCheckedAgainstTheStateAndTheExtension)
{
    struct Case {
        std::string options;
        std::string message;
        bool changed;
    };
    Case const cases[] = {
        // The hook of the first activation sets 5 before the bus snapshot: the second
        // announces the latency the engine already has.
        {"/latency=0/at.activate=latency:5", "", false},
        {"/at.activate=latency:5", "plugin repored latency change without implementing latency interface", false},
        {"/latency=0/at.start=latency:7", "plugin repored latency change while activated", true},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        ClapPluginInstance* instance = nullptr;
        std::string const log = captureFd(1, [&] {
            instance = &finished(EFFECT + c.options, id++);
            // The start hook fires only when processing begins; the other cases need a second
            // activation for a second announcement.
            if (c.options.find("at.start") != std::string::npos) {
                startProcessing(*instance);
            } else {
                instance->deactivate();
                instance->activate();
            }
            runPosted();
        });
        EXPECT_EQ(instance->isLatencyChanged(), c.changed);
        // finished() runs inside the capture too, so the activation hook has fired twice by now. A
        // single report shows that the repeat stays silent.
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: "), c.message.empty() ? 0u : 1u) << log;
        if (!c.message.empty()) {
            EXPECT_EQ(countOf(log, c.message), 1u) << log;
        }
    }
}

TEST_F(ClapPluginInstanceTest, audioPortsRescanMarksNamesAndBusesAndMarkDirtyReportsAModification)
{
    struct Case {
        uint32_t flags;
        bool names;
        bool buses;
    };
    // Flag 1 marks the bus names and flag 32 the buses themselves. 33 is 32 + 1 and marks both,
    // while 0 marks neither.
    Case const cases[] = {{1, true, false}, {32, false, true}, {33, true, true}, {0, false, false}};
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.flags);
        ClapPluginInstance& instance =
            finished(EFFECT + "/at.start=own:audioportsrescan:" + std::to_string(c.flags), id++);
        startProcessing(instance);
        // The rescan was called on a thread of the plug-in, so the marks are read only after the
        // posted work has run.
        runPosted();
        EXPECT_EQ(instance.isIoBusNamesChanged(), c.names);
        EXPECT_EQ(instance.isIoBusesChanged(), c.buses);
    }

    ClapPluginInstance& dirty = finished(EFFECT + "/at.start=own:markdirty", id++);
    startProcessing(dirty);
    runPosted();
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginModifiedNotification"), 1u);
}

// --- Undo ----------------------------------------------------------------------------------------------

namespace {

// Gets the table through the host's lookup, as a plug-in would. Its functions take the clap_host
// of the same instance as their first argument.
clap_host_undo const* undoOf(ClapPluginInstance& instance)
{
    clap_host const* host = instance.getClapHost();
    return static_cast<clap_host_undo const*>(host->get_extension(host, "clap.undo/4"));
}

// Turns an IOException into its message so that failures can be compared as text. A body that
// returns normally gives "no exception"; exceptions of other types pass through and fail the test.
std::string failureOf(std::function<void()> const& body)
{
    try {
        body();
    } catch (base::core::IOException const& e) {
        return e.getMessage().getStdString();
    }
    return "no exception";
}

} // namespace

// Whether deltas are used is settled by what the plug-in asked for up to the end of init; the
// properties are then read once.
TEST_F(ClapPluginInstanceTest, undoDeltaPropertiesAreReadOnlyForAPluginThatAskedForUndoInInit)
{
    ClapPluginInstance& asking = created(EFFECT + "/undo", 1);
    EXPECT_TRUE(asking.supportsUndoDeltas());
    EXPECT_EQ(asking.getUndoDeltaFormatVersion(), 3);
    EXPECT_TRUE(asking.areUndoDeltasPersistent());
    EXPECT_EQ(journal("undo_delta.get_delta_properties").size(), 1u);

    ClapPluginInstance& late = created(EFFECT, 2);
    clap_host const* host = late.getClapHost();
    host->get_extension(host, "clap.undo/4"); // after the extensions were read
    // Even a second reading of the extensions does not turn deltas on after the late question.
    late.queryPluginExtensions();
    EXPECT_FALSE(late.supportsUndoDeltas());
}

TEST_F(ClapPluginInstanceTest, pluginDeltasAreRecordedAndHandedBackToUndoAndRedo)
{
    base::core::testing::TemporaryDirectory directory;
    ClapPluginInstance& instance = finished(EFFECT + "/undo/undocontext/state=s");
    captureFd(1, [&] { instance.initUndoHistory(String(directory.file("undo.history").c_str())); });
    ASSERT_NE(instance.getUndoHistory(), nullptr);
    clap_host_undo const* undo = undoOf(instance);
    ASSERT_NE(undo, nullptr);
    clap_host const* host = instance.getClapHost();

    // begin_change opens a change and change_made closes it, so the open state is checked between
    // the two calls.
    undo->begin_change(host);
    EXPECT_TRUE(instance.isUndoableChangeOpen());
    // The arguments are the name, the delta bytes, their count and whether the delta can also be
    // used for undo.
    undo->change_made(host, "Draw", "abc", 3, true);
    EXPECT_FALSE(instance.isUndoableChangeOpen());
    // Completes the recorded change before the responses are drained, so that its notification can
    // be among them.
    instance.getUndoHistory()->finishUndoableChange();
    instance.sendQueuedMisbehavingNotifications();
    std::string const made = joinedLines(sent());
    EXPECT_EQ(countOf(made, "PluginMadeUndoableChangeNotification"), 1u) << made;
    EXPECT_EQ(countOf(made, "\"Draw\""), 1u) << made;
    EXPECT_EQ(countOf(made, "Misbehaving"), 0u) << "the plug-in manages its undo: deltas are welcome";
    // 3 is the format version this plug-in reports for its deltas, so a stored delta of version 4
    // must not be handed to it.
    EXPECT_TRUE(instance.canUseUndoDeltaFormat(3));
    EXPECT_FALSE(instance.canUseUndoDeltaFormat(4));

    String error;
    captureFd(1, [&] {
        // Going to state 1 undoes the change and going to state 2 redoes it. The plug-in gets the
        // same three bytes "abc" in format 3 both times, as the journal shows.
        EXPECT_TRUE(instance.restoreUndoState(1, error)) << error.getStdString();
        EXPECT_TRUE(instance.restoreUndoState(2, error)) << error.getStdString();
    });
    EXPECT_EQ(journal("undo_delta.apply"),
              (Lines{"undo_delta.apply main 3 v3 abc", "undo_delta.apply main 3 v3 abc"}));

    // A name that is not UTF-8 is recorded without one; a begun change can be cancelled.
    undo->change_made(host, "bad \xC3\x28", nullptr, 0, false);
    instance.getUndoHistory()->finishUndoableChange();
    std::string const unnamed = joinedLines(sent());
    EXPECT_EQ(countOf(unnamed, "PluginMadeUndoableChangeNotification"), 1u) << unnamed;
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue. The name is dropped as a whole, so
    // not even its readable start appears.
    EXPECT_EQ(countOf(unnamed, "bad"), 0u) << unnamed;
    undo->begin_change(host);
    undo->cancel_change(host);
    EXPECT_FALSE(instance.isUndoableChangeOpen());

    // Requests and the context subscription reach the engine; the context reaches the plug-in.
    undo->request_undo(host);
    undo->request_redo(host);
    undo->set_wants_context_updates(host, true);
    EXPECT_TRUE(instance.wantsUndoContextUpdates());
    std::string const requests = joinedLines(sent());
    EXPECT_EQ(countOf(requests, "RequestUndoNotification"), 1u) << requests;
    EXPECT_EQ(countOf(requests, "RequestRedoNotification"), 1u) << requests;
    // The context setters call the plug-in at once on this thread, so the journal lists them in
    // the order of these four calls.
    instance.setUndoName(String("Draw"));
    instance.setCanUndo(true);
    instance.setRedoName(String("Erase"));
    instance.setCanRedo(false);
    EXPECT_EQ(journal("undo_context"),
              (Lines{"undo_context.set_undo_name main Draw", "undo_context.set_can_undo main 1",
                     "undo_context.set_redo_name main Erase", "undo_context.set_can_redo main 0"}));

    // Off the main thread every call is refused as a misbehaviour, and nothing unwinds into the plug-in.
    captureFd(1, [&] {
        std::thread([&] {
            undo->begin_change(host);
            undo->change_made(host, "Late", "x", 1, true);
            undo->request_undo(host);
        }).join();
        runPosted();
        instance.sendQueuedMisbehavingNotifications();
    });
    // The refused begin_change left nothing open, and the three refused calls together produce one
    // report.
    EXPECT_FALSE(instance.isUndoableChangeOpen());
    std::string const refused = joinedLines(sent());
    EXPECT_EQ(countOf(refused, "RequestUndoNotification"), 0u) << refused;
    EXPECT_EQ(countOf(refused, "must be called on the main thread"), 1u) << refused;
    // The history file lies in the temporary directory, which is removed at the end of this scope,
    // so the writer has to be done with it first.
    PluginUndoHistory::waitForUndoWriterThread();
}

TEST_F(ClapPluginInstanceTest, failedDeltasCarryThePluginsLoggedErrorAndMissingExtensionsAreNamed)
{
    std::vector<uint8_t> const delta{'a'};
    ClapPluginInstance& logging = created(EFFECT + "/undofails=log", 1);
    // The exception text joins a fixed prefix with the error the plug-in logged while applying:
    // "Error applying redo delta" + ": " + the logged text.
    EXPECT_EQ(failureOf([&] { logging.askPluginToApplyRedoDelta(delta, 3); }),
              "Error applying redo delta: test plug-in could not apply the delta");
    EXPECT_EQ(failureOf([&] { logging.askPluginToApplyUndoDelta(delta, 3); }),
              "Error applying undo delta: test plug-in could not apply the delta");

    ClapPluginInstance& quiet = created(EFFECT + "/undofails=quiet", 2);
    // This instance has logged nothing, so the prefix stands alone; the error logged by the other
    // instance must not appear here.
    EXPECT_EQ(failureOf([&] { quiet.askPluginToApplyRedoDelta(delta, 3); }), "Error applying redo delta");
    EXPECT_EQ(failureOf([&] { quiet.askPluginToApplyUndoDelta(delta, 3); }), "Error applying undo delta");

    ClapPluginInstance& without = created(EFFECT + "/undonodelta", 3);
    EXPECT_FALSE(without.supportsUndoDeltas());
    EXPECT_FALSE(without.canUseUndoDeltaFormat(3));
    for (auto const& apply : std::vector<std::function<void()>>{
             [&] { without.askPluginToApplyRedoDelta(delta, 3); }, [&] { without.askPluginToApplyUndoDelta(delta, 3); }}) {
        // A missing interface has a message of its own, the same for undo and redo, so it can be
        // told from a delta the plug-in failed to apply.
        EXPECT_EQ(failureOf(apply), "Plug-in does not implement the undo delta interface");
    }
    // Without the undo-context extension the context stays with the host.
    without.setUndoName(String("Draw"));
    without.setCanRedo(true);
    EXPECT_TRUE(journal("undo_context").empty());
}

// --- Track info and project location --------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, theChannelReachesThePluginThroughTrackInfoOnEveryChange)
{
    ClapPluginInstance& instance = finished(EFFECT + "/trackinfo");
    std::string const tail = " channels=2 type=stereo name=";
    // The colour is split into bytes behind an opaque alpha: 0x12, 0x34 and 0x56 become 18, 52 and
    // 86 after 255.
    instance.setChannelColor(0x123456);
    EXPECT_EQ(journal("track_info.changed"),
              (Lines{"track_info.changed main 1 flags=7 color=255,18,52,86" + tail}));
    struct Case {
        int32_t purpose;
        int flags;
    };
    // The base value 7 stands for track name, colour and audio channel. Purpose 1 adds 8 for a
    // return track, 2 adds 16 for a bus and 4 adds 32 for the master; 0 and 3 add nothing.
    for (Case const& c : {Case{0, 7}, Case{1, 15}, Case{2, 23}, Case{3, 7}, Case{4, 39}}) {
        mJournal.clear();
        instance.setChannelPurpose(c.purpose);
        Lines const changed = journal("track_info.changed");
        ASSERT_EQ(changed.size(), 1u);
        // The spaces on both sides make the number match as a whole, so 7 is not found inside a
        // longer value.
        EXPECT_EQ(countOf(changed[0], " flags=" + std::to_string(c.flags) + " "), 1u) << c.purpose << changed[0];
    }
    // Names are cut at a character boundary within 255 bytes.
    std::string wide;
    // 150 characters of two bytes each make 300 bytes. A cut at 255 would split the 128th
    // character, so 254 bytes, or 127 characters, are left.
    for (int i = 0; i < 150; ++i) {
        wide += "\xC3\xA9";
    }
    for (auto const& [name, expected] : {std::pair{std::string(300, 'n'), std::string(255, 'n')},
                                         std::pair{wide, wide.substr(0, 254)}, std::pair{std::string("Bass"), std::string("Bass")}}) {
        mJournal.clear();
        instance.setChannelName(String(name.c_str()));
        Lines const changed = journal("track_info.changed");
        ASSERT_EQ(changed.size(), 1u);
        // Skips the six characters of " name=" to compare the rest of the line.
        EXPECT_EQ(changed[0].substr(changed[0].find(" name=") + 6), expected);
    }

    // Off the main thread the record stays untouched, reported once.
    clap_host const* host = instance.getClapHost();
    auto const* trackInfo = static_cast<clap_host_track_info const*>(host->get_extension(host, "clap.track-info.draft/1"));
    ASSERT_NE(trackInfo, nullptr);
    clap_track_info info{};
    // 99 is a marker: it must still be there after the refused calls, which shows that get() wrote
    // nothing.
    info.flags = 99;
    captureFd(1, [&] {
        onAudioThread([&] {
            EXPECT_FALSE(trackInfo->get(host, &info));
            EXPECT_FALSE(trackInfo->get(host, &info));
        });
        runPosted();
        instance.sendQueuedMisbehavingNotifications();
    });
    EXPECT_EQ(info.flags, 99u);
    EXPECT_EQ(countOf(joinedLines(sent()), "clap_track_info.get() must be called on the main thread"), 1u);

    // A plug-in without the extension is not told.
    ClapPluginInstance& deaf = finished(EFFECT, 2);
    mJournal.clear();
    deaf.setChannelName(String("Drums"));
    // The instance keeps the name for itself even though the plug-in cannot be told.
    EXPECT_EQ(deaf.getChannelName().getStdString(), "Drums");
    EXPECT_TRUE(journal("track_info").empty());
}

TEST_F(ClapPluginInstanceTest, theProjectLocationIsHandedOverInOneCallWithCutTexts)
{
    ClapPluginInstance& instance = finished(EFFECT + "/projectlocation");
    EXPECT_TRUE(instance.wantsPluginProjectLocation());
    // Index and colour are left at their defaults, so flags are 0. The index of -1 shows up in the
    // journal as the unsigned 4294967295.
    PluginProjectLocationElement plain;
    plain.kind = 1;
    plain.name = String("Song");
    plain.id = String("song-1");
    PluginProjectLocationElement full;
    // This element has an index, flag 1, and a colour, flag 2, hence flags=3. Its texts are longer
    // than the CLAP fields, which hold 1023 bytes of id and 255 of name besides the terminating
    // zero.
    full.kind = 2;
    full.index = 3;
    full.hasColor = true;
    full.color[0] = 255, full.color[1] = 18, full.color[2] = 52, full.color[3] = 86;
    full.id = String(std::string(1100, 'i').c_str());
    full.name = String(std::string(300, 'n').c_str());
    instance.setPluginProjectLocation({plain, full});
    EXPECT_EQ(journal("project_location"),
              (Lines{"project_location.set main 2",
                     "project_location.element main flags=0 kind=1 index=4294967295 color=0,0,0,0 id=song-1 name=Song",
                     "project_location.element main flags=3 kind=2 index=3 color=255,18,52,86 id=" +
                         std::string(1023, 'i') + " name=" + std::string(255, 'n')}));
    mJournal.clear();
    // An empty location is handed over as well, with a count of 0, so the plug-in does not go on
    // showing the previous one.
    instance.setPluginProjectLocation({});
    EXPECT_EQ(journal("project_location"), (Lines{"project_location.set main 0"}));

    ClapPluginInstance& without = finished(EFFECT, 2);
    EXPECT_FALSE(without.wantsPluginProjectLocation());
    mJournal.clear();
    without.setPluginProjectLocation({plain});
    EXPECT_TRUE(journal("project_location").empty());
}

// --- Transport control ----------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, transportRequestsReachTheEngineAsActionsAndPositionsAreIgnored)
{
    ClapPluginInstance& instance = finished(EFFECT);
    clap_host const* host = instance.getClapHost();
    auto const* transport =
        static_cast<clap_host_transport_control const*>(host->get_extension(host, "clap.transport-control/1"));
    ASSERT_NE(transport, nullptr);
    // Flushes, picks the transport actions in the order of sending and returns their numbers as
    // text. The final sent() empties the recorder, so the next use starts fresh.
    auto const actions = [&] {
        mHandler->sendPendingResponses();
        Lines result;
        for (auto const& notification : mHandler->mNotifications) {
            if (auto const* action = dynamic_cast<TransportActionRequest const*>(notification.get())) {
                result.push_back(std::to_string(action->getAction()));
            }
        }
        sent();
        return result;
    };
    // Thirteen requests give eleven actions: the jump and the loop region carry positions and add
    // none. Enabling and disabling have numbers of their own, 6 and 7 for the loop, 8 and 9 for
    // recording.
    transport->request_start(host);
    transport->request_stop(host);
    transport->request_continue(host);
    transport->request_pause(host);
    transport->request_toggle_play(host);
    transport->request_jump(host, 5);
    transport->request_loop_region(host, 1, 2);
    transport->request_toggle_loop(host);
    transport->request_enable_loop(host, true);
    transport->request_enable_loop(host, false);
    transport->request_record(host, true);
    transport->request_record(host, false);
    transport->request_toggle_record(host);
    EXPECT_EQ(actions(), (Lines{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

    // From the audio thread: reported every time, and still passed on; positions stay silent.
    std::string const log = captureFd(1, [&] {
        onAudioThread([&] {
            transport->request_start(host);
            transport->request_record(host, true);
            transport->request_jump(host, 5);
            transport->request_loop_region(host, 1, 2);
        });
        runPosted();
        instance.sendQueuedMisbehavingNotifications();
    });
    EXPECT_EQ(countOf(log, "Plugin called clap_host_transport_control.request_start() on the wrong thread"), 1u) << log;
    EXPECT_EQ(countOf(log, "Plugin called clap_host_transport_control.request_enable_record() on the wrong thread"), 1u);
    // The ignored requests are not reported either, although they came from the same wrong thread.
    EXPECT_EQ(countOf(log, "request_jump") + countOf(log, "request_loop_region"), 0u);
    // 0 is the start and 8 switching recording on, the same numbers as from the main thread.
    EXPECT_EQ(actions(), (Lines{"0", "8"}));
}

// --- Scratch memory -------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, scratchMemoryIsReservedWhileActivatingAndServedOnTheAudioThread)
{
    struct Case {
        std::string size;
        char const* reserved;
        char const* access;
    };
    int32_t id = 1;
    // 131072 bytes, or 128 KiB, is the largest size granted; one byte more is refused and leaves
    // access without memory. A size of 0 is granted, but there is nothing to hand out.
    for (Case const& c : {Case{"131072", " -> 1", "memory"}, Case{"131073", " -> 0", "null"}, Case{"0", " -> 1", "null"}}) {
        SCOPED_TRACE(c.size);
        mJournal.clear();
        ClapPluginInstance& instance = finished(EFFECT + "/at.activate=reserve:" + c.size + "/at.process=scratch", id++);
        startProcessing(instance);
        processBlock(instance);
        // The order matters: the reservation is made on the main thread during activation, and the
        // memory is fetched on the audio thread inside the process call.
        EXPECT_EQ(journal("scratch_memory"), (Lines{"scratch_memory.reserve main " + c.size + c.reserved,
                                                    std::string("scratch_memory.access audio ") + c.access}));
    }

    // Outside activate a reservation is refused, reported once; off the audio thread
    // access answers null, reported every time.
    ClapPluginInstance& instance = finished(EFFECT + "/at.activate=reserve:64", id);
    // This instance reserved 64 bytes while activating, so a null from access below is due to the
    // place of the call and not to a missing reservation.
    clap_host const* host = instance.getClapHost();
    auto const* scratch = static_cast<clap_host_scratch_memory const*>(host->get_extension(host, "clap.scratch-memory/1"));
    ASSERT_NE(scratch, nullptr);
    std::string const log = captureFd(1, [&] {
        // Called twice after the activation has ended: both calls are refused, yet only one report
        // is expected.
        EXPECT_FALSE(scratch->reserve(host, 16, 1));
        EXPECT_FALSE(scratch->reserve(host, 16, 1));
        EXPECT_EQ(scratch->access(host), nullptr);
        // The right thread alone is not enough. Outside a process call access answers null as
        // well, which makes the second of the two reports counted below.
        onAudioThread([&] { EXPECT_EQ(scratch->access(host), nullptr) << "not inside a process call"; });
        runPosted();
        instance.sendQueuedMisbehavingNotifications();
    });
    EXPECT_EQ(countOf(log, "clap_host_scratch_memory.reserve() must be called during plugin->activate()"), 1u) << log;
    EXPECT_EQ(countOf(log, "Plugin called clap_host_scratch_memory.access() on the wrong thread, is must be called on "
                           "the audio thraed."),
              2u)
        << log;
}

// --- Mini curve display ---------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, miniCurvesAreRenderedIntoFixedBuffersAndCutToWhatThePluginRendered)
{
    // Gives one entry per notification with the curves it carried, so a test can check how often
    // curves were sent as well as their content.
    auto const curvesSent = [&] {
        mHandler->sendPendingResponses();
        std::vector<std::vector<MiniCurveDisplayCurve>> result;
        for (auto const& notification : mHandler->mNotifications) {
            if (auto const* data = dynamic_cast<MiniCurveDisplayDataNotification const*>(notification.get())) {
                result.push_back(data->getCurves());
            }
        }
        sent();
        return result;
    };
    ClapPluginInstance& instance = finished(EFFECT + "/curves=3,2");
    EXPECT_TRUE(instance.hasMiniCurveDisplay());
    EXPECT_FALSE(instance.hasGainAdjustmentMetering());
    instance.setMiniCurveDisplayIsObserved(true);
    std::vector<std::vector<MiniCurveDisplayCurve>> sentCurves = curvesSent();
    ASSERT_EQ(sentCurves.size(), 1u) << "a static display is sent once when observed";
    // The plug-in offers three curves but renders two, so the third buffer is cut off and not sent
    // as an empty curve.
    ASSERT_EQ(sentCurves[0].size(), 2u);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sentCurves[0][i].kind, i + 1);
        ASSERT_EQ(sentCurves[0][i].values.size(), 128u);
        // Curves differ by 1000 and points by 1, so the last of the 128 points of the second curve
        // is 1127. A mix-up of buffers would show here.
        EXPECT_EQ(sentCurves[0][i].values[127], 1000 * i + 127);
    }
    // Without a change, an idle tick must not send a static display again.
    instance.onMainThreadIdle();
    EXPECT_TRUE(curvesSent().empty());

    // A dynamic display is sent on every idle tick while observed.
    clap_host const* host = instance.getClapHost();
    auto const* display =
        static_cast<clap_host_mini_curve_display const*>(host->get_extension(host, "clap.mini-curve-display/3"));
    ASSERT_NE(display, nullptr);
    display->set_dynamic(host, true);
    EXPECT_EQ(countOf(joinedLines(sent()), "MiniCurveDisplayIsDynamicNotification"), 1u);
    instance.onMainThreadIdle();
    instance.onMainThreadIdle();
    EXPECT_EQ(curvesSent().size(), 2u);
    instance.setMiniCurveDisplayIsObserved(false);
    instance.onMainThreadIdle();
    EXPECT_TRUE(curvesSent().empty());
    // The plug-in is told once per switch, however many ticks pass while it is observed.
    EXPECT_EQ(journal("mini_curve.set_observed"), (Lines{"mini_curve.set_observed main 1", "mini_curve.set_observed main 0"}));

    // changed: a curve change sends, an axis-name change alone does not; from another thread it is posted.
    display->changed(host, 2);
    EXPECT_TRUE(curvesSent().empty());
    // 3 combines the curve flag 1 with the axis-name flag 2, and the curve part is enough to send.
    // It does so although the display is not observed at this point.
    display->changed(host, 3);
    EXPECT_EQ(curvesSent().size(), 1u);
    std::string const log = captureFd(1, [&] {
        std::thread([&] { display->changed(host, 1); }).join();
        // Nothing is sent from the other thread itself; the curves follow when the posted work has
        // run on the main thread.
        EXPECT_TRUE(curvesSent().empty());
        runPosted();
    });
    EXPECT_EQ(curvesSent().size(), 1u);
    EXPECT_EQ(countOf(log, "clap_host_mini_curve_display.changed() on the wrong thread"), 1u) << log;

    // 1 to 4 are markers: a curve kind without hints has to return false and leave them as they
    // are.
    clap_mini_curve_display_curve_hints hints{1, 2, 3, 4};
    EXPECT_FALSE(display->get_hints(host, 2, &hints));
    EXPECT_EQ(hints.x_min, 1.0);
    EXPECT_TRUE(display->get_hints(host, 1, &hints));
    EXPECT_EQ(hints.x_min, 19.0);
    EXPECT_EQ(hints.x_max, 20000.0);
    EXPECT_EQ(hints.y_min, -30.0);
    EXPECT_EQ(hints.y_max, 30.0);
}

TEST_F(ClapPluginInstanceTest, miniCurveOverrunsAndExcessCurvesAreReportedOnce)
{
    struct Case {
        std::string curves;
        std::size_t sentCount;
        char const* report;
    };
    int32_t id = 1;
    // The first plug-in offers 3 curves and claims to have rendered 5, so the result is cut to 3.
    // The second offers 100, of which 64 are rendered.
    for (Case const& c : {Case{"3,5", 3, "plugin's mini curve display rendering overrun the rendenring buffer"},
                          Case{"100,100", 64, "plugin's mini curve display has more curves than can be displayed"}}) {
        SCOPED_TRACE(c.curves);
        ClapPluginInstance& instance = finished(EFFECT + "/curves=" + c.curves, id++);
        std::string const log = captureFd(1, [&] {
            // Rendered twice on purpose: both results must be cut in the same way, while the
            // report comes only with the first.
            EXPECT_EQ(instance.renderMiniCurve().size(), c.sentCount);
            EXPECT_EQ(instance.renderMiniCurve().size(), c.sentCount);
        });
        EXPECT_EQ(countOf(log, c.report), 1u) << log;
    }
    // The limit applies before the call: the plug-in of the last case is handed 64 buffers, not
    // the 100 it offers.
    EXPECT_EQ(journal("mini_curve.render").back(), "mini_curve.render main 64");

    // Without the extension nothing is rendered or observed.
    ClapPluginInstance& without = finished(EFFECT, id);
    EXPECT_FALSE(without.hasMiniCurveDisplay());
    without.setMiniCurveDisplayIsObserved(true);
    // Asks for the data directly as well, so the silence is not merely due to the display not
    // being observed.
    without.fetchMiniCurveDisplayData();
    EXPECT_EQ(countOf(joinedLines(sent()), "MiniCurveDisplayData"), 0u);
}
