// The CLAP instance with the CLAP test plug-in in a host of this process: creation and
// its failures, the host record and extension table, the main-thread check, the three
// host requests, the thread pool, processing with its conversions and hostile pushes,
// activation, ports, note dialects, voice info, parameters and the capabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/core/IOException.h"
#include "base/core/ThreadPool.h"
#include "base/core/ThreadPoolThread.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "support/EngineBlockRecords.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/clap/TestClapJournal.h"
#include "support/clap/ZamClapPlugins.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Lines = std::vector<std::string>;

using Input = EngineInput;
using Change = EngineChange;

class ClapPluginInstanceTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        ASSERT_TRUE(mJournal.isOpen());
        mJournal.clear();
        PluginAudioThreadContextManager::initServer(1);
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
        mHost->setThreadPool(std::make_shared<base::core::ThreadPool>(String("TestPool"), 4, 4));
    }

    void TearDown() override
    {
        destroyTestInstances(*mHost, mInstances);
        runPosted();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    SmartPtr<PluginInstance> createRaw(std::string const& id, int32_t instanceId = 1,
                                       std::string const& path = std::string())
    {
        return mHost->createPluginInstance({instanceId, PluginApi::CLAP, String((path.empty() ? mPath : path).c_str()),
                                            String(id.c_str()), 48000, 64, false, 0, String(), String()});
    }

    ClapPluginInstance& created(std::string const& id, int32_t instanceId = 1, std::string const& path = std::string())
    {
        SmartPtr<PluginInstance> instance = createRaw(id, instanceId, path);
        mInstances.emplace_back(dynamic_cast<ClapPluginInstance*>(instance.get()));
        return *mInstances.back();
    }

    // As the create request leaves it; the initial notifications are forgotten.
    ClapPluginInstance& finished(std::string const& id, int32_t instanceId = 1, std::string const& path = std::string())
    {
        ClapPluginInstance& instance = created(id, instanceId, path);
        finishCreation(instance, *mHandler);
        sent();
        return instance;
    }

    Lines sent() { return takeSentResponses(*mHandler); }

    void runPosted() { mHost->runPendingActions(); }

    Lines journal(std::string const& prefix = std::string()) const { return mJournal.linesStartingWith(prefix); }

    // Runs `body` on an audio thread of its own and waits for it.
    static void onAudioThread(std::function<void()> const& body) { std::thread(body).join(); }

    void setInputs(std::vector<Input> const& inputs) { writeEngineInputs(mBlock, inputs); }
    void setChanges(std::vector<Change> const& changes) { writeEngineChanges(mBlock, changes); }

    // Starts processing on an audio thread, as the audio context's start command does.
    void startProcessing(ClapPluginInstance& instance)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        onAudioThread([&] { instance.startProcessingFromAudioThread(); });
    }

    // One block of 64 frames on an audio thread; the block's result.
    int32_t processBlock(ClapPluginInstance& instance, bool inputActive = false)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        Block::write<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT, 0);
        int32_t result = -1;
        onAudioThread([&] { result = instance.processAudio(64, inputActive); });
        return result;
    }

    int32_t outputCount() const { return Block::read<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT); }
    uint8_t const* output(int32_t index) const { return mBlock + Block::OUTPUT_EVENTS + index * Block::EVENT_SIZE; }

    std::string const mPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mPath};
    uint8_t* mBlock = nullptr;
    std::vector<SmartPtr<ClapPluginInstance>> mInstances;
};

std::string const EFFECT = "tonvik.test.effect";

} // namespace

// --- Creation and the host record ----------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, creationFailuresNameTheFailingStepAndLeaveNoPlugin)
{
    struct Case {
        std::string id;
        std::string suffix;
        bool destroyed; // the plug-in object existed and was destroyed
    };
    Case const cases[] = {
        {EFFECT + "/fail=create", "; create_plugin() returned null", false},
        {"tonvik.test.unknown", "; create_plugin() returned null", false},
        {EFFECT + "/fail=init", "; init() returned false", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        mJournal.clear();
        try {
            createRaw(c.id);
            ADD_FAILURE() << "created";
        } catch (PluginException const& e) {
            std::string const message = e.getMessage().getStdString();
            EXPECT_EQ(message, "Could not create CLAP instance for plugin id: " + c.id + c.suffix);
        }
        EXPECT_EQ(journal("destroy").size(), c.destroyed ? 1u : 0u);
        EXPECT_EQ(mHost->getPluginInstance(1), nullptr);
    }
    // A factory without create_plugin makes no instance at all.
    std::string const noCreate = testBinaryDirectory() + "/TestClapNoCreate.clap";
    EXPECT_THROW(mHost->createPluginInstance({2, PluginApi::CLAP, String(noCreate.c_str()), String(EFFECT.c_str()),
                                              48000, 64, false, 0, String(), String()}),
                 PluginException);
}

TEST_F(ClapPluginInstanceTest, aCreatedInstanceDescribesItselfFromItsDescriptor)
{
    ClapPluginInstance& instance = created(EFFECT);
    EXPECT_TRUE(instance.hasPlugin());
    EXPECT_EQ(instance.getName().getStdString(), "Test Effect");
    EXPECT_EQ(instance.getVendor().getStdString(), "Tonvik Tests");
    EXPECT_EQ(instance.getVersion().getStdString(), "1.0.0");
    EXPECT_EQ(instance.getPluginId().getStdString(), EFFECT);
    EXPECT_EQ(instance.getCategories(), (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(instance.getCategoryName().isEmpty());
    EXPECT_EQ(instance.getLatency(), 0) << "no latency extension";
    EXPECT_EQ(instance.getChannelAccessFlags(), 9);
    EXPECT_EQ(instance.getProgramCount(), 0);
    EXPECT_EQ(instance.getCurrentProgram(), 0);
    EXPECT_TRUE(instance.getProgramName(0).isEmpty());
    EXPECT_EQ(instance.getDisplayName().getStdString(), "Tonvik Tests Test Effect");

    clap_host const* host = instance.getClapHost();
    EXPECT_EQ(host->clap_version.major, 1u);
    EXPECT_EQ(host->clap_version.minor, 2u);
    EXPECT_EQ(host->clap_version.revision, 6u);
    EXPECT_STREQ(host->name, "Tonvik Studio");
    EXPECT_STREQ(host->vendor, "Tonvik GmbH");
    EXPECT_EQ(host->host_data, &instance);

    // The extensions are read once, in init's order of need.
    Lines const queries = journal("get_extension");
    EXPECT_EQ(countOf(joinedLines(queries), "get_extension main clap.params "), 1u);
    instance.getLatency();
    EXPECT_EQ(journal("get_extension").size(), queries.size());
}

TEST_F(ClapPluginInstanceTest, theHostAnswersItsOwnExtensionsOnly)
{
    ClapPluginInstance& instance = created(EFFECT);
    clap_host const* host = instance.getClapHost();
    struct Case {
        char const* id;
        bool offered;
    };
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
    EXPECT_EQ(host->get_extension(host, "clap.log"), host->get_extension(host, "clap.log"));
    EXPECT_EQ(host->get_extension(host, nullptr), nullptr);
}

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
    late.queryPluginExtensions();
    EXPECT_FALSE(late.supportsUndoDeltas());
}

// --- Undo ----------------------------------------------------------------------------------------------

namespace {

clap_host_undo const* undoOf(ClapPluginInstance& instance)
{
    clap_host const* host = instance.getClapHost();
    return static_cast<clap_host_undo const*>(host->get_extension(host, "clap.undo/4"));
}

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

TEST_F(ClapPluginInstanceTest, pluginDeltasAreRecordedAndHandedBackToUndoAndRedo)
{
    base::core::testing::TemporaryDirectory directory;
    ClapPluginInstance& instance = finished(EFFECT + "/undo/undocontext/state=s");
    captureFd(1, [&] { instance.initUndoHistory(String(directory.file("undo.history").c_str())); });
    ASSERT_NE(instance.getUndoHistory(), nullptr);
    clap_host_undo const* undo = undoOf(instance);
    ASSERT_NE(undo, nullptr);
    clap_host const* host = instance.getClapHost();

    undo->begin_change(host);
    EXPECT_TRUE(instance.isUndoableChangeOpen());
    undo->change_made(host, "Draw", "abc", 3, true);
    EXPECT_FALSE(instance.isUndoableChangeOpen());
    instance.getUndoHistory()->finishUndoableChange();
    instance.sendQueuedMisbehavingNotifications();
    std::string const made = joinedLines(sent());
    EXPECT_EQ(countOf(made, "PluginMadeUndoableChangeNotification"), 1u) << made;
    EXPECT_EQ(countOf(made, "\"Draw\""), 1u) << made;
    EXPECT_EQ(countOf(made, "Misbehaving"), 0u) << "the plug-in manages its undo: deltas are welcome";
    EXPECT_TRUE(instance.canUseUndoDeltaFormat(3));
    EXPECT_FALSE(instance.canUseUndoDeltaFormat(4));

    String error;
    captureFd(1, [&] {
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
    EXPECT_FALSE(instance.isUndoableChangeOpen());
    std::string const refused = joinedLines(sent());
    EXPECT_EQ(countOf(refused, "RequestUndoNotification"), 0u) << refused;
    EXPECT_EQ(countOf(refused, "must be called on the main thread"), 1u) << refused;
    PluginUndoHistory::waitForUndoWriterThread();
}

TEST_F(ClapPluginInstanceTest, failedDeltasCarryThePluginsLoggedErrorAndMissingExtensionsAreNamed)
{
    std::vector<uint8_t> const delta{'a'};
    ClapPluginInstance& logging = created(EFFECT + "/undofails=log", 1);
    EXPECT_EQ(failureOf([&] { logging.askPluginToApplyRedoDelta(delta, 3); }),
              "Error applying redo delta: test plug-in could not apply the delta");
    EXPECT_EQ(failureOf([&] { logging.askPluginToApplyUndoDelta(delta, 3); }),
              "Error applying undo delta: test plug-in could not apply the delta");

    ClapPluginInstance& quiet = created(EFFECT + "/undofails=quiet", 2);
    EXPECT_EQ(failureOf([&] { quiet.askPluginToApplyRedoDelta(delta, 3); }), "Error applying redo delta");
    EXPECT_EQ(failureOf([&] { quiet.askPluginToApplyUndoDelta(delta, 3); }), "Error applying undo delta");

    ClapPluginInstance& without = created(EFFECT + "/undonodelta", 3);
    EXPECT_FALSE(without.supportsUndoDeltas());
    EXPECT_FALSE(without.canUseUndoDeltaFormat(3));
    for (auto const& apply : std::vector<std::function<void()>>{
             [&] { without.askPluginToApplyRedoDelta(delta, 3); }, [&] { without.askPluginToApplyUndoDelta(delta, 3); }}) {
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
    instance.setChannelColor(0x123456);
    EXPECT_EQ(journal("track_info.changed"),
              (Lines{"track_info.changed main 1 flags=7 color=255,18,52,86" + tail}));
    struct Case {
        int32_t purpose;
        int flags;
    };
    for (Case const& c : {Case{0, 7}, Case{1, 15}, Case{2, 23}, Case{3, 7}, Case{4, 39}}) {
        mJournal.clear();
        instance.setChannelPurpose(c.purpose);
        Lines const changed = journal("track_info.changed");
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(countOf(changed[0], " flags=" + std::to_string(c.flags) + " "), 1u) << c.purpose << changed[0];
    }
    // Names are cut at a character boundary within 255 bytes.
    std::string wide;
    for (int i = 0; i < 150; ++i) {
        wide += "\xC3\xA9";
    }
    for (auto const& [name, expected] : {std::pair{std::string(300, 'n'), std::string(255, 'n')},
                                         std::pair{wide, wide.substr(0, 254)}, std::pair{std::string("Bass"), std::string("Bass")}}) {
        mJournal.clear();
        instance.setChannelName(String(name.c_str()));
        Lines const changed = journal("track_info.changed");
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].substr(changed[0].find(" name=") + 6), expected);
    }

    // Off the main thread the record stays untouched, reported once.
    clap_host const* host = instance.getClapHost();
    auto const* trackInfo = static_cast<clap_host_track_info const*>(host->get_extension(host, "clap.track-info.draft/1"));
    ASSERT_NE(trackInfo, nullptr);
    clap_track_info info{};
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
    EXPECT_EQ(deaf.getChannelName().getStdString(), "Drums");
    EXPECT_TRUE(journal("track_info").empty());
}

TEST_F(ClapPluginInstanceTest, theProjectLocationIsHandedOverInOneCallWithCutTexts)
{
    ClapPluginInstance& instance = finished(EFFECT + "/projectlocation");
    EXPECT_TRUE(instance.wantsPluginProjectLocation());
    PluginProjectLocationElement plain;
    plain.kind = 1;
    plain.name = String("Song");
    plain.id = String("song-1");
    PluginProjectLocationElement full;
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
    EXPECT_EQ(countOf(log, "request_jump") + countOf(log, "request_loop_region"), 0u);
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
    for (Case const& c : {Case{"131072", " -> 1", "memory"}, Case{"131073", " -> 0", "null"}, Case{"0", " -> 1", "null"}}) {
        SCOPED_TRACE(c.size);
        mJournal.clear();
        ClapPluginInstance& instance = finished(EFFECT + "/at.activate=reserve:" + c.size + "/at.process=scratch", id++);
        startProcessing(instance);
        processBlock(instance);
        EXPECT_EQ(journal("scratch_memory"), (Lines{"scratch_memory.reserve main " + c.size + c.reserved,
                                                    std::string("scratch_memory.access audio ") + c.access}));
    }

    // Outside activate a reservation is refused, reported once; off the audio thread
    // access answers null, reported every time.
    ClapPluginInstance& instance = finished(EFFECT + "/at.activate=reserve:64", id);
    clap_host const* host = instance.getClapHost();
    auto const* scratch = static_cast<clap_host_scratch_memory const*>(host->get_extension(host, "clap.scratch-memory/1"));
    ASSERT_NE(scratch, nullptr);
    std::string const log = captureFd(1, [&] {
        EXPECT_FALSE(scratch->reserve(host, 16, 1));
        EXPECT_FALSE(scratch->reserve(host, 16, 1));
        EXPECT_EQ(scratch->access(host), nullptr);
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
    ASSERT_EQ(sentCurves[0].size(), 2u);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sentCurves[0][i].kind, i + 1);
        ASSERT_EQ(sentCurves[0][i].values.size(), 128u);
        EXPECT_EQ(sentCurves[0][i].values[127], 1000 * i + 127);
    }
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
    EXPECT_EQ(journal("mini_curve.set_observed"), (Lines{"mini_curve.set_observed main 1", "mini_curve.set_observed main 0"}));

    // changed: a curve change sends, an axis-name change alone does not; from another thread it is posted.
    display->changed(host, 2);
    EXPECT_TRUE(curvesSent().empty());
    display->changed(host, 3);
    EXPECT_EQ(curvesSent().size(), 1u);
    std::string const log = captureFd(1, [&] {
        std::thread([&] { display->changed(host, 1); }).join();
        EXPECT_TRUE(curvesSent().empty());
        runPosted();
    });
    EXPECT_EQ(curvesSent().size(), 1u);
    EXPECT_EQ(countOf(log, "clap_host_mini_curve_display.changed() on the wrong thread"), 1u) << log;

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
    for (Case const& c : {Case{"3,5", 3, "plugin's mini curve display rendering overrun the rendenring buffer"},
                          Case{"100,100", 64, "plugin's mini curve display has more curves than can be displayed"}}) {
        SCOPED_TRACE(c.curves);
        ClapPluginInstance& instance = finished(EFFECT + "/curves=" + c.curves, id++);
        std::string const log = captureFd(1, [&] {
            EXPECT_EQ(instance.renderMiniCurve().size(), c.sentCount);
            EXPECT_EQ(instance.renderMiniCurve().size(), c.sentCount);
        });
        EXPECT_EQ(countOf(log, c.report), 1u) << log;
    }
    EXPECT_EQ(journal("mini_curve.render").back(), "mini_curve.render main 64");

    // Without the extension nothing is rendered or observed.
    ClapPluginInstance& without = finished(EFFECT, id);
    EXPECT_FALSE(without.hasMiniCurveDisplay());
    without.setMiniCurveDisplayIsObserved(true);
    without.fetchMiniCurveDisplayData();
    EXPECT_EQ(countOf(joinedLines(sent()), "MiniCurveDisplayData"), 0u);
}

// --- Main-thread check and the host requests -------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, mainThreadOnlyCallbacksReportTheWrongThreadVerbatimOnEveryCall)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.activate=own:noteportsrescan,own:noteportsrescan");
    instance.deactivate();
    std::string const log = captureFd(1, [&] {
        instance.activate();
        runPosted();
        instance.onMainThreadIdle();
    });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Plugin called clap_host_hote_ports.rescan() on the wrong thread, "
                           "is must be called on the main thraed."),
              2u)
        << log;
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginMisbehavingNotification"), 2u);
    // The call was still served: the dialect is chosen again on the main thread.
    EXPECT_GE(journal("note_ports.count main in").size(), 3u);

    std::atomic<bool> onMain{false};
    EXPECT_TRUE(instance.checkMainThread("anything"));
    std::thread([&] { onMain = instance.checkMainThread("clap_host_params.rescan"); }).join();
    EXPECT_FALSE(onMain.load());
}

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
        mJournal.clear();
        ClapPluginInstance& instance = created(EFFECT + c.options, id++);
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

TEST_F(ClapPluginInstanceTest, processAndRestartRequestsReachTheEngineOnce)
{
    ClapPluginInstance& instance =
        finished(EFFECT + "/at.process=process,process,restart,restart,callback,callback");
    startProcessing(instance);
    processBlock(instance);
    EXPECT_TRUE(journal("on_main_thread").empty());
    runPosted();
    std::string const responses = joinedLines(sent());
    EXPECT_EQ(countOf(responses, "PluginProcessRequest"), 1u) << responses;
    EXPECT_EQ(countOf(responses, "RequestRestartProcessingNotification"), 1u) << responses;
    EXPECT_EQ(journal("on_main_thread"), (Lines{"on_main_thread main"}));
}

// --- Thread pool -----------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, requestExecRunsEveryTaskOnceWithTheAudioMarkLiftedForParallelRuns)
{
    struct Case {
        std::string action;
        std::size_t execs;
        std::size_t onAudioMark; // tasks that ran while is_audio_thread answered true
        std::string result;
    };
    Case const cases[] = {
        {"exec:0", 0, 0, "request_exec audio 0 -> 1"},
        {"exec:1", 1, 1, "request_exec audio 1 -> 1"},
        {"exec:8", 8, 0, "request_exec audio 8 -> 1"},
        // 16 parallel runs, then the 17th inline on the audio thread.
        {"exec17:8", 17 * 8, 8, "request_exec audio 8 -> 1"},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.action);
        ClapPluginInstance& instance = finished(EFFECT + "/at.process=" + c.action, id++);
        startProcessing(instance);
        mJournal.clear();
        processBlock(instance);
        Lines const execs = journal("exec ");
        EXPECT_EQ(execs.size(), c.execs);
        EXPECT_EQ(countOf(joinedLines(execs), "audio=1"), c.onAudioMark);
        for (uint32_t task = 0; task < std::min<std::size_t>(c.execs, 8); ++task) {
            std::size_t const runs = c.execs == 0 ? 0 : c.execs / std::min<std::size_t>(c.execs, 8);
            EXPECT_EQ(countOf(joinedLines(execs), " " + std::to_string(task) + " audio="), runs) << task;
        }
        Lines const results = journal("request_exec");
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), c.result);
    }
}

TEST_F(ClapPluginInstanceTest, requestExecRefusesMisuseWithOneReportEach)
{
    struct Case {
        std::string options;
        std::string result;
        std::string message;
    };
    Case const cases[] = {
        // Task 0 runs on the audio thread or on a worker, whichever claims it.
        {"/at.process=exec:4/at.exec=exec:2", " 2 -> 0",
         "clap_host_thread_pool.request_exec called recursively."},
        {"/nothreadpool/at.process=exec:4", "request_exec audio 4 -> 0",
         "The plugin called clap_host_thread_pool.request_exec() but did not provide a usable "
         "clap_plugin_thread_pool interface."},
        {"/at.start=own:exec:4", "request_exec own 4 -> 0",
         "clap_host_thread_pool.request_exec must be called from the audio thread."},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        ClapPluginInstance& instance = finished(EFFECT + c.options, id++);
        mJournal.clear();
        std::string const log = captureFd(1, [&] {
            startProcessing(instance);
            processBlock(instance);
            processBlock(instance);
        });
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: " + c.message), 1u) << log;
        Lines const results = journal("request_exec");
        EXPECT_TRUE(std::any_of(results.begin(), results.end(), [&](std::string const& line) {
            return line.size() >= c.result.size() && line.compare(line.size() - c.result.size(), c.result.size(), c.result) == 0;
        })) << joinedLines(results);
    }
}

TEST_F(ClapPluginInstanceTest, aParallelRunKeepsItsPoolWhileTheHostReplacesIt)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.process=exec:8");
    startProcessing(instance);
    std::weak_ptr<base::core::ThreadPool> first = mHost->getThreadPoolReference();
    for (int block = 0; block < 20; ++block) {
        std::thread audio([&] {
            instance.getAudioContext()->setAudioThreadIndex(0);
            instance.processAudio(64, false);
        });
        mHost->setThreadPool(std::make_shared<base::core::ThreadPool>(String("TestPool"), 1 + block % 4, 4));
        audio.join();
    }
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(journal("exec ").size(), 20u * 8u);
}

// --- Processing --------------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, engineEventsReachThePluginInItsDialectAndInTimeOrder)
{
    auto midi = [](uint8_t status, uint8_t key, uint8_t velocity) {
        return [=](uint8_t* record) {
            record[Records::EVENT_MIDI_STATUS] = status;
            record[Records::EVENT_MIDI_STATUS + 1] = key;
            record[Records::EVENT_MIDI_STATUS + 2] = velocity;
        };
    };
    auto note = [](float velocity) {
        return [=](uint8_t* record) {
            Block::write<int32_t>(record + Records::EVENT_NOTE_ID, 7);
            Block::write<uint16_t>(record + Records::EVENT_CHANNEL, 1);
            Block::write<uint16_t>(record + Records::EVENT_KEY, 60);
            Block::write<float>(record + Records::EVENT_VELOCITY, velocity);
        };
    };
    auto pan = [](uint8_t* record) {
        Block::write<uint16_t>(record + Records::EVENT_KEY, 60);
        Block::write<float>(record + Records::EVENT_EXPRESSION_VALUE, 0.0f);
        Block::write<uint8_t>(record + Records::EVENT_EXPRESSION_KIND, 1);
    };
    struct Case {
        std::string options;
        std::vector<Input> inputs;
        std::vector<Change> changes;
        Lines expected;
    };
    Case const cases[] = {
        {"/dialects=2", {{Records::NOTE_ON, 0, note(0.0f)}}, {}, {"event audio t=0 midi 91 3C 01"}},
        {"", {{Records::MIDI, 0, midi(0x90, 0x3C, 0x00)}}, {}, {"event audio t=0 noteon id=-1 port=0 ch=0 key=60 vel=0"}},
        {"", {{Records::NOTE_EXPRESSION, 3, pan}}, {}, {"event audio t=3 expression=1 ch=0 key=60 value=0.5"}},
        {"", {}, {{0, 0, 0.5, 1}}, {"event audio t=0 parammod id=0 note=-1 port=-1 ch=-1 key=-1 value=12"}},
        {"", {}, {{0, 0, 0.5, 0}}, {"event audio t=0 paramvalue id=0 note=-1 port=-1 ch=-1 key=-1 value=0"}},
        // Parameters at 10 and 5, notes at 0 and 7, a parameter and a note at 7: merged by
        // time, the parameter first.
        {"",
         {{Records::MIDI, 0, midi(0xB0, 1, 2)}, {Records::MIDI, 7, midi(0xB0, 3, 4)}},
         {{1, 10, 1.0, 0}, {1, 5, 0.0, 0}, {1, 7, 0.5, 0}},
         {"event audio t=0 midi B0 01 02", "event audio t=5 paramvalue id=1 note=-1 port=-1 ch=-1 key=-1 value=0",
          "event audio t=7 paramvalue id=1 note=-1 port=-1 ch=-1 key=-1 value=0.5", "event audio t=7 midi B0 03 04",
          "event audio t=10 paramvalue id=1 note=-1 port=-1 ch=-1 key=-1 value=1"}},
        // Without note input the note records are skipped, the parameters not.
        {"/notein=0", {{Records::MIDI, 0, midi(0x90, 1, 1)}}, {{1, 2, 1.0, 0}},
         {"event audio t=2 paramvalue id=1 note=-1 port=-1 ch=-1 key=-1 value=1"}},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options + " case " + std::to_string(id));
        ClapPluginInstance& instance = finished(EFFECT + "/events" + c.options, id++);
        startProcessing(instance);
        setInputs(c.inputs);
        setChanges(c.changes);
        mJournal.clear();
        processBlock(instance);
        EXPECT_EQ(journal("event"), c.expected);
        setInputs({});
        setChanges({});
    }
}

TEST_F(ClapPluginInstanceTest, aParameterRecordIndexIsAPositionOfTheListNotOfThePlugin)
{
    // Position 1 is refused by get_info: "After" is list index 1 with info index 2.
    ClapPluginInstance& instance = finished(EFFECT + "/events/params=gaps");
    ASSERT_EQ(instance.getParameters().size(), 2u);
    EXPECT_EQ(instance.getParameters()[1]->mPluginIndex, 2);
    startProcessing(instance);
    setChanges({{1, 0, 1.0, 0}, {2, 0, 1.0, 0}, {900, 0, 1.0, 0}});
    mJournal.clear();
    processBlock(instance);
    EXPECT_EQ(journal("event"), (Lines{"event audio t=0 paramvalue id=22 note=-1 port=-1 ch=-1 key=-1 value=1"}));

    // A rebuilt list in another order is what the audio thread resolves positions with.
    ClapPluginInstance& reversed = finished(EFFECT + "/events", 2);
    reversed.invokeDebugAction(String("reverse-parameters"));
    reversed.rebuildParameterList();
    startProcessing(reversed);
    setChanges({{0, 0, 1.0, 0}});
    mJournal.clear();
    processBlock(reversed);
    EXPECT_EQ(journal("event"), (Lines{"event audio t=0 paramvalue id=3 note=-1 port=-1 ch=-1 key=-1 value=20000"}));
    setChanges({});
}

TEST_F(ClapPluginInstanceTest, theBlockResultFollowsTheStatusUnlessTheInputIsActive)
{
    struct Case {
        int32_t status;
        bool inputActive;
        int32_t result;
    };
    Case const cases[] = {
        {0, false, 0}, {1, false, 1}, {2, false, 2}, {3, false, 2}, {4, false, 0}, {99, false, 2}, {4, true, 1},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        ClapPluginInstance& instance = finished(EFFECT + "/status=" + std::to_string(c.status), id++);
        startProcessing(instance);
        EXPECT_EQ(processBlock(instance, c.inputActive), c.result) << c.status << " " << c.inputActive;
    }
}

TEST_F(ClapPluginInstanceTest, outputEventsBecomeEngineRecordsAndHostilePushesAreReportedOnce)
{
    struct Case {
        std::string actions;
        std::vector<std::string> pushes; // the test plug-in's own view of each push
        std::string message;             // one misbehaviour report, or none
        int32_t records;
    };
    Case const cases[] = {
        {"unsorted", {"note t=5 ok=1", "note t=3 ok=1"},
         "Plugin produced output events which are not sorted: 3 came after 5", 2},
        {"outnote", {"outnote ok=1", "outnote ok=1"}, "", 2},
        {"outparam:1", {"outparam 1 ok=1"}, "", 3},
        {"oddsize", {"oddsize ok=1"}, "", 0},
        {"short", {"short ok=0"}, "Plugin pushed an output event shorter than its type", 0},
        {"big", {"big ok=0"}, "Plugin pushed an output event larger than the host accepts", 0},
        {"sysexnull", {"sysexnull ok=0"}, "Plugin pushed a SysEx output event without its bytes", 0},
        {"sysex17", {"sysex17 ok=1"}, "", 0}, // longer than a record holds: dropped
        {"sysex1m", {"sysex1m ok=1"}, "", 0},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.actions);
        ClapPluginInstance& instance = finished(EFFECT + "/at.process=" + c.actions + "," + c.actions, id++);
        startProcessing(instance);
        mJournal.clear();
        std::string const log = captureFd(1, [&] { processBlock(instance); });
        Lines pushes;
        for (std::string const& line : journal("push audio ")) {
            pushes.push_back(line.substr(std::strlen("push audio ")));
        }
        Lines expectedPushes = c.pushes;
        expectedPushes.insert(expectedPushes.end(), c.pushes.begin(), c.pushes.end());
        EXPECT_EQ(pushes, expectedPushes);
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: "), c.message.empty() ? 0u : 1u) << log;
        if (!c.message.empty()) {
            EXPECT_EQ(countOf(log, c.message), 1u) << log;
        }
        EXPECT_EQ(outputCount(), 2 * c.records);
    }
}

TEST_F(ClapPluginInstanceTest, unsortedOutputIsRaisedToThePreviousTime)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.process=unsorted");
    startProcessing(instance);
    processBlock(instance);
    ASSERT_EQ(outputCount(), 2);
    EXPECT_EQ(Block::read<int16_t>(output(0) + Block::EVENT_OFFSET), 5);
    EXPECT_EQ(Block::read<int16_t>(output(1) + Block::EVENT_OFFSET), 5);
    EXPECT_EQ(Block::read<uint16_t>(output(1) + Records::EVENT_KEY), 61);
}

TEST_F(ClapPluginInstanceTest, audioPassesThroughTheBoundBuffersAndAGainAdjustmentIsReported)
{
    ClapPluginInstance& instance = finished(EFFECT + "/gain=-3");
    startProcessing(instance);
    instance.getAudioContext()->setAudioThreadIndex(0);
    std::vector<float*> const& inputs = instance.getAudioContext()->getInputChannels();
    for (int32_t frame = 0; frame < 64; ++frame) {
        inputs[0][frame] = static_cast<float>(frame);
        inputs[1][frame] = -static_cast<float>(frame);
    }
    processBlock(instance);
    std::vector<float*> const& outputs = instance.getAudioContext()->getOutputChannels();
    EXPECT_EQ(outputs[0][63], 63.0f);
    EXPECT_EQ(outputs[1][10], -10.0f);
    ASSERT_EQ(outputCount(), 1);
    EXPECT_EQ(Block::read<uint16_t>(output(0) + Block::EVENT_KIND), Records::GAIN_ADJUSTMENT);
    EXPECT_EQ(Block::read<double>(output(0) + Records::EVENT_GAIN), -3.0);

    ClapPluginInstance& silent = finished(EFFECT + "/gain=nan", 2);
    startProcessing(silent);
    processBlock(silent);
    EXPECT_EQ(outputCount(), 0) << "NaN is no gain";
}

// --- Activation and ports ------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, activationAppliesTheRenderModeAndThePortActivityBeforeActivate)
{
    ClapPluginInstance& instance = created(EFFECT + "/render/activation/ain=2,1/aout=2");
    mJournal.clear();
    instance.activate();
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_ACTIVE);
    Lines const calls = journal();
    Lines const relevant = [&] {
        Lines kept;
        for (std::string const& line : calls) {
            if (line.rfind("render.set", 0) == 0 || line.rfind("audio_ports_activation.set_active", 0) == 0 ||
                line.rfind("activate", 0) == 0) {
                kept.push_back(line);
            }
        }
        return kept;
    }();
    EXPECT_EQ(relevant, (Lines{"render.set main 1", "audio_ports_activation.set_active main in 0 1 32",
                               "audio_ports_activation.set_active main in 1 1 32",
                               "audio_ports_activation.set_active main out 0 1 32", "activate main 48000 64 64"}));

    // While active the request is only recorded; the next activation applies it.
    mJournal.clear();
    instance.setAudioInputBusActive(1, false);
    EXPECT_TRUE(journal("audio_ports_activation").empty());
    instance.deactivate();
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_INACTIVE);
    instance.activate();
    EXPECT_EQ(journal("audio_ports_activation.set_active main in 1"), (Lines{"audio_ports_activation.set_active main in 1 0 32"}));

    // Deactivating an inactive instance does nothing; indices beyond the model are ignored.
    instance.deactivate();
    mJournal.clear();
    instance.deactivate();
    instance.setAudioInputBusActive(128, false);
    instance.setAudioInputBusActive(-1, false);
    EXPECT_EQ(journal("deactivate").size(), 0u);
    EXPECT_EQ(journal("audio_ports_activation").size(), 0u);
}

TEST_F(ClapPluginInstanceTest, portActivityFailuresAreLoggedAndPluginsWithoutTheExtensionHearNothing)
{
    ClapPluginInstance& failing = created(EFFECT + "/activationfails", 1);
    std::string const log = captureFd(1, [&] { failing.setAudioOutputBusActive(0, false); });
    EXPECT_EQ(countOf(log, "CLAP: failed to activate audio output bus index: 0, is_active: false"), 1u) << log;

    ClapPluginInstance& plain = created(EFFECT, 2);
    mJournal.clear();
    plain.setAudioInputBusActive(0, false);
    plain.activate();
    EXPECT_TRUE(journal("audio_ports_activation").empty());
}

TEST_F(ClapPluginInstanceTest, failingActivateOrStartProcessingFollowTheirStateRules)
{
    ClapPluginInstance& refusing = created(EFFECT + "/fail=activate", 1);
    refusing.activate();
    EXPECT_EQ(refusing.getState(), PluginInstance::STATE_INACTIVE);

    ClapPluginInstance& instance = finished(EFFECT + "/fail=start", 2);
    startProcessing(instance);
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_PROCESSING);
    mJournal.clear();
    instance.deactivate();
    EXPECT_EQ(journal(), (Lines{"stop_processing main", "deactivate main"}));
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_INACTIVE);
}

TEST_F(ClapPluginInstanceTest, audioPortsBecomeBusesLaidOutOneAfterTheOther)
{
    struct Case {
        std::string options;
        std::vector<int32_t> firsts;
        std::vector<int32_t> counts;
        std::vector<bool> mains;
        std::string message;
    };
    Case const cases[] = {
        {"/ain=2,1,2", {0, 2, 3}, {2, 1, 2}, {true, false, false}, ""},
        {"/ain=2,2/inmain=1", {0, 2}, {2, 2}, {false, false}, "Only the first audio port can be main"},
        {"/ain=", {}, {}, {}, ""},
        {"/noaudioports", {}, {}, {}, ""},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        ClapPluginInstance& instance = created(EFFECT + c.options, id++);
        PluginIOState::Buses buses;
        std::string const log = captureFd(1, [&] { instance.getAudioInputBuses(buses); });
        std::vector<int32_t> firsts;
        std::vector<int32_t> counts;
        std::vector<bool> mains;
        for (SmartPtr<PluginAudioBus> const& bus : buses) {
            firsts.push_back(bus->getChannelCount() > 0 ? bus->getChannels().front() : -1);
            counts.push_back(bus->getChannelCount());
            mains.push_back(bus->isMain());
        }
        EXPECT_EQ(firsts, c.firsts);
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(mains, c.mains);
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: "), c.message.empty() ? 0u : 1u) << log;
    }
    // Ports from index 128 on are ignored and reported once.
    ClapPluginInstance& many = created(EFFECT + "/ain=130x1", id++);
    PluginIOState::Buses buses;
    std::string const log = captureFd(1, [&] {
        many.getAudioInputBuses(buses);
        many.getAudioInputBuses(buses);
    });
    EXPECT_EQ(buses.size(), 256u);
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: "), 1u) << log;
}

TEST_F(ClapPluginInstanceTest, theNoteDialectAndTheCapabilitiesComeFromTheFirstNoteInputPort)
{
    struct Case {
        std::string options;
        uint32_t dialect;
        bool eventInput, eventOutput, mpe, expressions;
    };
    Case const cases[] = {
        {"/dialects=6", CLAP_NOTE_DIALECT_MIDI_MPE, true, false, true, false},
        {"/dialects=3/prefer=2", CLAP_NOTE_DIALECT_CLAP, true, false, false, true},
        {"/dialects=2", CLAP_NOTE_DIALECT_MIDI, true, false, false, false},
        {"/dialects=8", CLAP_NOTE_DIALECT_CLAP, true, false, false, true},
        {"/noteout=1", CLAP_NOTE_DIALECT_CLAP, true, true, false, true},
        {"/nonoteports", CLAP_NOTE_DIALECT_CLAP, false, false, false, true},
        {"/notein=0", CLAP_NOTE_DIALECT_CLAP, false, false, false, true},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        ClapPluginInstance& instance = created(EFFECT + c.options, id++);
        EXPECT_EQ(instance.getNoteDialect(), c.dialect);
        EXPECT_EQ(instance.hasEventInput(), c.eventInput);
        EXPECT_EQ(instance.receivesSysexEvents(), c.eventInput);
        EXPECT_EQ(instance.hasEventOutput(), c.eventOutput);
        EXPECT_EQ(instance.supportsMpe(), c.mpe);
        EXPECT_EQ(instance.usesMpe(), c.mpe);
        EXPECT_EQ(instance.supportsNoteExpressions(), c.expressions);
    }
    EXPECT_FALSE(created(EFFECT + "/render", id++).hasHardRealtimeRequirement());
    EXPECT_TRUE(created(EFFECT + "/hardrealtime", id++).hasHardRealtimeRequirement());
    EXPECT_FALSE(created(EFFECT, id++).hasHardRealtimeRequirement());
}

TEST_F(ClapPluginInstanceTest, voiceInfoIsRepairedAndSentAfterActivation)
{
    struct Case {
        std::string voices;
        std::string sent;
        std::string message;
    };
    Case const cases[] = {
        {"8,4", "voiceCount: 4 0x00000004, voiceCapacity: 4 0x00000004, supportsOverlappingNotes: false",
         "voice info has a voice_capacity < voice_count"},
        {"0,4,1", "voiceCount: 1 0x00000001, voiceCapacity: 4 0x00000004, supportsOverlappingNotes: true",
         "voice info has a voice_count < 1"},
        {"2,0", "voiceCount: 1 0x00000001, voiceCapacity: 1 0x00000001", "voice info has a voice_capacity < 1"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.voices);
        ClapPluginInstance* instance = nullptr;
        std::string const log = captureFd(1, [&] { instance = &created(EFFECT + "/voices=" + c.voices); });
        instance->beginHostChange();
        instance->activate();
        instance->finishInitialization(*mHandler);
        instance->endHostChange();
        std::string const more = captureFd(1, [&] { instance->sendInitialNotifications(); });
        std::string const responses = joinedLines(sent());
        EXPECT_EQ(countOf(responses, "PluginVoiceInfoNotification"), 1u) << responses;
        EXPECT_NE(responses.find(c.sent), std::string::npos) << responses;
        EXPECT_EQ(countOf(more + log, c.message), 1u) << more;
        mHost->destroyPluginInstance(*instance);
    }
}

// --- Host callbacks: log, latency, ports, state ---------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, logLinesAreDecodedAndOnlyMainThreadErrorsAreKept)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.activate=loginvalid,own:logerror");
    instance.deactivate();
    std::string const log = captureFd(1, [&] { instance.activate(); });
    EXPECT_EQ(countOf(log, "plugin tried to log with invalid UTF-8"), 1u) << log;
    EXPECT_EQ(countOf(log, "test plug-in error"), 1u) << log;
    EXPECT_TRUE(instance.getLastPluginError().isEmpty());

    ClapPluginInstance& main = finished(EFFECT + "/at.activate=logerror", 2);
    EXPECT_EQ(main.getLastPluginError().getStdString(), "test plug-in error");
}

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
            if (c.options.find("at.start") != std::string::npos) {
                startProcessing(*instance);
            } else {
                instance->deactivate();
                instance->activate();
            }
            runPosted();
        });
        EXPECT_EQ(instance->isLatencyChanged(), c.changed);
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
    Case const cases[] = {{1, true, false}, {32, false, true}, {33, true, true}, {0, false, false}};
    int32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.flags);
        ClapPluginInstance& instance =
            finished(EFFECT + "/at.start=own:audioportsrescan:" + std::to_string(c.flags), id++);
        startProcessing(instance);
        runPosted();
        EXPECT_EQ(instance.isIoBusNamesChanged(), c.names);
        EXPECT_EQ(instance.isIoBusesChanged(), c.buses);
    }

    ClapPluginInstance& dirty = finished(EFFECT + "/at.start=own:markdirty", id++);
    startProcessing(dirty);
    runPosted();
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginModifiedNotification"), 1u);
}

// --- Parameters ------------------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, parametersAreDescribedFromTheirInfo)
{
    ClapPluginInstance& instance = finished(EFFECT + "/params=stepped");
    std::vector<SmartPtr<PluginParameterInfo>> const& list = instance.getParameters();
    ASSERT_EQ(list.size(), 5u);
    PluginParameterInfo const& steps = *list[0];
    EXPECT_EQ(steps.mName.getStdString(), "Steps");
    EXPECT_TRUE(steps.mIsStepped);
    EXPECT_FALSE(steps.mIsToggle);
    EXPECT_EQ(steps.mMinValue, -3);
    EXPECT_EQ(steps.mMaxValue, 100);
    ASSERT_EQ(steps.mValueTexts.size(), 50u);
    EXPECT_EQ(steps.mValueTexts.front().getStdString(), "step -3");
    EXPECT_EQ(steps.mValueTexts.back().getStdString(), "step 46");
    PluginParameterInfo const& toggle = *list[1];
    EXPECT_TRUE(toggle.mIsToggle);
    EXPECT_EQ(toggle.mValueTexts.size(), 2u);
    EXPECT_DOUBLE_EQ(toggle.mDefaultValue, 1.0);
    PluginParameterInfo const& bypass = *list[2];
    EXPECT_TRUE(bypass.mName.isEmpty()) << "a bypass parameter keeps the defaults";
    EXPECT_FALSE(bypass.mIsStepped);
    EXPECT_EQ(bypass.mId, 12u);
    EXPECT_EQ(instance.getParameterValue(13), 0.0) << "minimum equals maximum";
    PluginParameterInfo const& hidden = *list[4];
    EXPECT_TRUE(hidden.mIsReadOnly);
    EXPECT_TRUE(hidden.mIsModulatable);
    EXPECT_DOUBLE_EQ(hidden.mDefaultValue, 0.5);

    ClapPluginInstance& basic = finished(EFFECT, 2);
    PluginParameterInfo& gain = *basic.getParameters()[0];
    EXPECT_DOUBLE_EQ(basic.getParameterValue(0), 0.5);
    EXPECT_EQ(basic.getParameterValueText(gain).getStdString(), "0.00");
    EXPECT_EQ(basic.getParameterValueTextForValue(gain, 1.0).getStdString(), "12.00");
    EXPECT_DOUBLE_EQ(basic.getParameterValueFromText(gain, String("6")), 0.75);
    gain.mDefaultValue = 0.25;
    EXPECT_DOUBLE_EQ(basic.getParameterValueFromText(gain, String("loud")), 0.25) << "a rejected text";
    EXPECT_TRUE(basic.getParameters()[3]->mIsPolyModulatable);
    EXPECT_FALSE(basic.usesParameterIndexAsId());
}

TEST_F(ClapPluginInstanceTest, parameterScansReportDuplicateIdsAndCutOverlongLists)
{
    ClapPluginInstance* duplicate = nullptr;
    std::string const log = captureFd(1, [&] { duplicate = &finished(EFFECT + "/params=duplicate"); });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: The param id 1 is not unique"), 1u) << log;
    ASSERT_EQ(duplicate->getParameters().size(), 2u);
    EXPECT_EQ(duplicate->getParameters()[1]->mId, 2u);

    ClapPluginInstance* many = nullptr;
    std::string const manyLog = captureFd(1, [&] { many = &finished(EFFECT + "/params=many", 2); });
    EXPECT_EQ(many->getParameters().size(), 65535u);
    EXPECT_EQ(countOf(manyLog, "Plugin Test Effect reports more parameter than Tonvik can manage: 70000. Shrinking the "
                               "parameter count to: 65535"),
              1u);

    // Without every function the extension is not used.
    EXPECT_TRUE(finished(EFFECT + "/paramsbroken", 3).getParameters().empty());
}

TEST_F(ClapPluginInstanceTest, indicationsReachThePluginWithAnOpaqueColour)
{
    ClapPluginInstance& instance = finished(EFFECT + "/indication");
    mJournal.clear();
    instance.setParameterMappingIndication(1, true, 0x10, 0x20, 0x30, String("Knob 1"), String("Device"));
    instance.setParameterAutomationIndication(2, 3, 1, 2, 3);
    EXPECT_EQ(journal("param_indication"), (Lines{"param_indication.set_mapping main 1 1 FF102030 Knob 1 Device",
                                                  "param_indication.set_automation main 2 3 FF010203"}));
}

TEST_F(ClapPluginInstanceTest, paramsCallbacksFollowTheThreadAndTheState)
{
    // From the audio thread: reported, nothing flushed.
    ClapPluginInstance& audio = finished(EFFECT + "/at.process=flush");
    startProcessing(audio);
    std::string const log = captureFd(1, [&] { processBlock(audio); });
    EXPECT_EQ(countOf(log, "plugin called clap_host_params.request_flush() on the AudioThread"), 1u) << log;
    EXPECT_TRUE(journal("params.flush").empty());

    // While processing, from a thread of its own: a process request.
    ClapPluginInstance& processing = finished(EFFECT + "/at.start=own:flush", 2);
    startProcessing(processing);
    runPosted();
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginProcessRequest"), 1u);
    EXPECT_TRUE(journal("params.flush").empty());

    // While inactive, from a thread of its own: flushed later on the main thread, and
    // the reported values reach the engine.
    ClapPluginInstance& inactive = finished(EFFECT, 3);
    inactive.deactivate();
    mJournal.clear();
    std::thread([&] {
        clap_host const* host = inactive.getClapHost();
        static_cast<clap_host_params const*>(host->get_extension(host, "clap.params"))->request_flush(host);
    }).join();
    EXPECT_TRUE(journal("params.flush").empty());
    runPosted();
    EXPECT_EQ(journal("params.flush"), (Lines{"params.flush main in=0"}));

    // Rescan and clear: all of the list, the values, or nothing.
    clap_host const* host = inactive.getClapHost();
    auto const* params = static_cast<clap_host_params const*>(host->get_extension(host, "clap.params"));
    params->rescan(host, 0);
    EXPECT_FALSE(inactive.isParameterListChanged());
    params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    EXPECT_TRUE(inactive.isParameterValuesChanged());
    params->rescan(host, CLAP_PARAM_RESCAN_ALL);
    EXPECT_TRUE(inactive.isParameterListChanged());
    sent();
    inactive.rebuildParameterList();
    params->clear(host, 3, CLAP_PARAM_CLEAR_AUTOMATIONS);
    params->clear(host, 999, CLAP_PARAM_CLEAR_ALL);
    std::string const cleared = joinedLines(sent());
    EXPECT_EQ(countOf(cleared, "ClearParameterReferencesNotification"), 1u) << cleared;

    // A full rescan while active is reported.
    ClapPluginInstance& active = finished(EFFECT, 4);
    clap_host const* activeHost = active.getClapHost();
    std::string const rescanLog = captureFd(1, [&] {
        static_cast<clap_host_params const*>(activeHost->get_extension(activeHost, "clap.params"))
            ->rescan(activeHost, CLAP_PARAM_RESCAN_ALL);
    });
    EXPECT_EQ(countOf(rescanLog, "Plug-in misbehaving: "), 1u) << rescanLog;
}

TEST_F(ClapPluginInstanceTest, shutdownDestroysThePluginOnceAndLaterCallsDoNothing)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.process=exec:8");
    startProcessing(instance);
    processBlock(instance);
    mJournal.clear();
    mHost->destroyPluginInstance(instance);
    EXPECT_EQ(journal(), (Lines{"stop_processing main", "deactivate main", "destroy main"}));
    EXPECT_FALSE(instance.hasPlugin());
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_SHUT_DOWN);
    EXPECT_TRUE(instance.getName().isEmpty());
    EXPECT_EQ(instance.getParameterValue(0), 0.0);
    EXPECT_EQ(instance.getLatency(), 0);
}

// --- The zam CLAP plug-ins (i386 builds them) -------------------------------------------------------------------

namespace {

class ClapZamPluginTest : public ClapPluginInstanceTest {
protected:
    void SetUp() override
    {
        if (sizeof(void*) != 4 || zamClapLibraries().empty()) {
            GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
        }
        ClapPluginInstanceTest::SetUp();
    }
    void TearDown() override
    {
        if (mHost) {
            ClapPluginInstanceTest::TearDown();
        }
    }

    std::string idOf(std::string const& path)
    {
        std::vector<String> ids;
        mHost->getPlugin(PluginApi::CLAP, String(path.c_str()))->getPluginIds(ids);
        return ids.empty() ? std::string() : ids.front().getStdString();
    }
};

} // namespace

TEST_F(ClapZamPluginTest, everyZamPluginIsCreatedActivatedProcessedAndDestroyed)
{
    int32_t instanceId = 1;
    for (std::string const& path : zamClapLibraries()) {
        SCOPED_TRACE(path);
        std::string const id = idOf(path);
        ASSERT_FALSE(id.empty());
        std::string log = captureFd(1, [&] {
            ClapPluginInstance& instance = finished(id, instanceId++, path);
            EXPECT_EQ(instance.getState(), PluginInstance::STATE_ACTIVE);
            clap_plugin const* plugin = instance.getClapPlugin();
            EXPECT_EQ(plugin->get_extension(plugin, "clap.state"), nullptr) << "no zam plug-in saves state";
            startProcessing(instance);
            std::size_t const parameters = instance.getParameters().size();
            for (int32_t block = 0; block < 200; ++block) {
                instance.getAudioContext()->setAudioThreadIndex(0);
                for (float* channel : instance.getAudioContext()->getInputChannels()) {
                    for (int32_t frame = 0; frame < 64 && channel != nullptr; ++frame) {
                        channel[frame] = 0.25f * static_cast<float>(((block * 64 + frame) * 7919) % 200 - 100) / 100.0f;
                    }
                }
                writePlayingTransport(mBlock, block, 64);
                if (parameters > 0) {
                    setChanges({{static_cast<uint16_t>(block % parameters), static_cast<uint16_t>(block % 64),
                                 (block % 10) / 10.0, 0}});
                }
                processBlock(instance);
                for (float const* channel : instance.getAudioContext()->getOutputChannels()) {
                    for (int32_t frame = 0; frame < 64 && channel != nullptr; ++frame) {
                        ASSERT_TRUE(std::isfinite(channel[frame])) << "block " << block;
                    }
                }
            }
            setChanges({});
            mHost->destroyPluginInstance(instance);
            EXPECT_FALSE(instance.hasPlugin());
        });
        EXPECT_EQ(countOf(log, "Plug-in misbehaving"), 0u) << log;
    }
}

TEST_F(ClapZamPluginTest, zamCompHasTwoMonoInputsAndAnAttackParameter)
{
    std::string const path = "/usr/lib/clap/ZamComp.clap";
    ClapPluginInstance& instance = finished(idOf(path), 1, path);
    PluginIOState::Buses inputs;
    instance.getAudioInputBuses(inputs);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->getName().getStdString(), "Audio Input");
    EXPECT_EQ(inputs[0]->getChannels(), (std::vector<int32_t>{0}));
    EXPECT_TRUE(inputs[0]->isMain());
    EXPECT_EQ(inputs[1]->getName().getStdString(), "Sidechain Input");
    EXPECT_EQ(inputs[1]->getChannels(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(inputs[1]->isMain());

    std::vector<SmartPtr<PluginParameterInfo>> const& parameters = instance.getParameters();
    ASSERT_EQ(parameters.size(), 10u);
    PluginParameterInfo const* attack = instance.findParameterById(0);
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(attack->mName.getStdString(), "Attack");
    clap_param_info const& info = instance.getParamInfos()[static_cast<size_t>(attack->mPluginIndex)];
    // The plug-in keeps its ranges in single precision.
    EXPECT_FLOAT_EQ(static_cast<float>(info.min_value), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(info.max_value), 100.0f);
    EXPECT_NEAR(attack->mDefaultValue, 9.9 / 99.9, 1e-7);
    EXPECT_NEAR(instance.getParameterValue(0), 9.9 / 99.9, 1e-7);
}

TEST_F(ClapZamPluginTest, zamVerbHasASteppedRoomAndLeavesATailAfterAnImpulse)
{
    std::string const path = "/usr/lib/clap/ZamVerb.clap";
    ClapPluginInstance& instance = finished(idOf(path), 1, path);
    PluginParameterInfo const* room = instance.findParameterById(2);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->mName.getStdString(), "Room");
    EXPECT_TRUE(room->mIsStepped);
    EXPECT_EQ(room->mMinValue, 0);
    EXPECT_EQ(room->mMaxValue, 6);
    EXPECT_EQ(room->mValueTexts.size(), 7u);

    startProcessing(instance);
    instance.getAudioContext()->setAudioThreadIndex(0);
    std::vector<float*> const& inputs = instance.getAudioContext()->getInputChannels();
    double tail = 0.0;
    for (int32_t block = 0; block < 40; ++block) {
        for (float* channel : inputs) {
            std::fill(channel, channel + 64, 0.0f);
            if (block == 0) {
                channel[0] = 1.0f;
            }
        }
        processBlock(instance);
        if (block >= 20) {
            for (float const* channel : instance.getAudioContext()->getOutputChannels()) {
                for (int32_t frame = 0; frame < 64; ++frame) {
                    tail += std::fabs(channel[frame]);
                }
            }
        }
    }
    EXPECT_GT(tail, 0.0) << "the reverb still sounds 20 blocks after the impulse";
}
