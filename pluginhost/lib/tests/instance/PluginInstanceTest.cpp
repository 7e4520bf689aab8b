// The format-independent instance through the test format: names, binding and the
// initial notifications, the single way out, misbehaviour reports, debug actions,
// hops, the audio-thread entry with the track values, shutdown and the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "base/core/StringBuilder.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"
#include "plugin/plugins/PluginException.h"
#include "support/InstanceTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Names = std::vector<std::string>;

// The helpers fix when and on which thread work happens. Calls posted from other threads run only
// in runPosted(), queued faults leave only on an idle tick, and sent() takes what has gone out, so
// a second sent() shows only what is new.
class PluginInstanceTest : public InstanceRecordingTest {
protected:
    // Runs what was posted to the main thread so far.
    void runPosted()
    {
        // The empty body adds no work of its own; running the loop is enough to handle what is
        // already queued.
        runHostLoop(*mHost, [] {});
    }

    // Binds the instance's audio context to block 0 of a fresh shared memory and
    // writes the given input events (kind, int32 at byte 8, double at byte 16).
    struct Event {
        // Kind 11 sets a track parameter and kind 12 the number of sends; the tests use another
        // kind to check that it is left alone.
        uint16_t kind;
        // The parameter index for kind 11, the send count for kind 12.
        int32_t number;
        double value;
    };
    void bindBlock(PluginInstance& instance, std::vector<Event> const& events)
    {
        // The shared memory exists once per process, so a server that is already there is kept.
        if (PluginAudioThreadContextManager::getInstance() == nullptr) {
            PluginAudioThreadContextManager::initServer(1);
        }
        uint8_t* const block = PluginAudioThreadContextManager::getInstance()->getBlock(0);
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Records follow each other without gaps: event 2 starts 2 * EVENT_SIZE bytes after
            // INPUT_EVENTS.
            uint8_t* const record = block + Block::INPUT_EVENTS + i * Block::EVENT_SIZE;
            Block::write<uint16_t>(record + Block::EVENT_KIND, events[i].kind);
            Block::write<int32_t>(record + Block::EVENT_PAYLOAD, events[i].number);
            Block::write<double>(record + Block::EVENT_PAYLOAD + 8, events[i].value);
        }
        // The count tells the reader how many records are valid. It is written even for an empty
        // list, so that no events of an earlier call remain in force.
        Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, static_cast<int32_t>(events.size()));
        // The index stays set after this returns, so later processAudio() calls read block 0
        // whichever thread makes them.
        instance.getAudioContext()->setAudioThreadIndex(0);
    }

    // Runs `body` on a thread of its own (an audio thread) and waits for it.
    static void onAudioThread(std::function<void()> const& body)
    {
        // Joining before the return keeps the references captured by the body valid, and lets the
        // caller read its results without further locking.
        std::thread thread(body);
        thread.join();
    }

};

} // namespace

// --- Names, binding, initial notifications ----------------------------------------------------

TEST_F(PluginInstanceTest, theDisplayNameIsVendorAndProductAndTheVendorRulesCompareWholeNames)
{
    struct Case {
        std::string vendor;
        std::string name;
        std::string display;
        bool ignoresUnchangedLatency;
        bool strictEditGestures;
    };
    // "U-HE" gets the latency rule but "u-he-extra" does not, and "ACQUA" gets the strict gestures
    // but "Acquatic" does not: a common beginning is not enough. With both names empty, the
    // separating space is all that remains of the display name.
    std::vector<Case> const cases = {
        {"Tonvik Tests", "Test Plug-in", "Tonvik Tests Test Plug-in", false, false},
        {"U-HE", "Diva", "U-HE Diva", true, false},
        {"u-he-extra", "X", "u-he-extra X", false, false},
        {"d16 group audio software", "Drumazon", "d16 group audio software Drumazon", true, false},
        {"ACQUA", "Q", "ACQUA Q", false, true},
        {"Acquatic", "Q", "Acquatic Q", false, false},
        {"", "", " ", false, false},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        TestPluginBehaviour behaviour;
        behaviour.vendor = c.vendor;
        behaviour.name = c.name;
        // Redefines the same id on each round; the instance created next takes the new names. The
        // instance ids must differ, because the earlier instances stay in the host.
        TestFormat::define("test.names", behaviour);
        TestFormatInstance& instance = created("test.names", id++);
        EXPECT_EQ(instance.getDisplayName().getStdString(), c.display);
        EXPECT_EQ(instance.ignoresUnchangedLatency(), c.ignoresUnchangedLatency) << c.vendor;
        EXPECT_EQ(instance.hasStrictEditGestures(), c.strictEditGestures) << c.vendor;
    }
}

TEST_F(PluginInstanceTest, theInitialNotificationsLeaveInOrderWithTheEarlyReportsLastAndNothingBefore)
{
    TestPluginBehaviour behaviour;
    behaviour.channelAccessFlags = 9;
    behaviour.miniCurveDisplay = true;
    behaviour.wantsUndoContextUpdates = true;
    behaviour.onCreate = [](TestFormatInstance& instance) {
        // Fault 1 comes first on purpose: the early reports must leave in the order they were
        // raised, not in the order of their numbers.
        instance.raiseFault(1);
        instance.raiseFault(0);
        instance.raiseFault(1); // reported once
        instance.modified();    // before creation finished: lost
        // On another thread before creation finished: only logged.
        instance.onOwnThread([](TestFormatInstance& plugin) { plugin.raiseFault(0, true); });
    };
    TestFormat::define("test.early", behaviour);
    std::string log;
    SmartPtr<TestFormatInstance> instance;
    log = captureFd(1, [&] {
        instance = TestFormat::create(*mHost, 1, "test.early");
        mInstances.push_back(instance);
        // These are the steps of a creation taken one by one, so that the test can look between
        // finishInitialization() and sendInitialNotifications(), where nothing may have been sent
        // yet.
        instance->activate();
        instance->finishInitialization(*mHandler);
    });
    EXPECT_TRUE(sent().empty()) << "nothing before creation finished";
    // Fault 0 is logged once from the creating thread and once for the forced report from the
    // other thread. The unforced repeat of fault 1 leaves no second line.
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Test fault 0"), 2u) << log;
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Test fault 1"), 1u) << log;

    instance->sendInitialNotifications();
    Names const initial = sent();
    // The two optional notifications, for undo context and channel access, are here because the
    // behaviour asks for them. The log holds three faults but only two are sent, since the one
    // from the other thread was merely logged.
    EXPECT_EQ(typesOf(initial),
              (Names{"DefineKeyNamesNotification", "DefineRemoteControlsNotification",
                     "HasGainAdjustmentMeteringNotification", "HasMiniCurveDisplayNotification",
                     "MiniCurveDisplayIsDynamicNotification", "SetWantsPluginProjectLocationNotification",
                     "SetWantsUndoContextUpdatesNotification", "SetChannelAccessFlagsNotification",
                     "PluginMisbehavingNotification", "PluginMisbehavingNotification"}));
    EXPECT_EQ(initial[6], "SetWantsUndoContextUpdatesNotification(value: true)");
    EXPECT_EQ(initial[7], "SetChannelAccessFlagsNotification(value: 9 0x00000009)");
    EXPECT_EQ(initial[8], "PluginMisbehavingNotification(reason: \"Test fault 1\")");
    EXPECT_EQ(initial[9], "PluginMisbehavingNotification(reason: \"Test fault 0\")");
    // Once sent, the early reports are gone.
    instance->onMainThreadIdle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(PluginInstanceTest, bindingMakesTheBusSnapshotWithItsAudioContextAndRestartsAPluginThatChangedMeanwhile)
{
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {130};
    behaviour.outputBuses = {2, 1};
    behaviour.latency = 64;
    // Announcing a bus change during creation makes the plug-in differ from what was first read,
    // so finishing the creation has to restart it.
    behaviour.onCreate = [](TestFormatInstance& instance) { instance.ioBusesChanged(); };
    TestFormat::define("test.changing", behaviour);
    std::string const log = captureFd(1, [&] { finished("test.changing"); });
    TestFormatInstance& instance = *mInstances.back();
    EXPECT_NE(log.find("Tonvik Tests Test Plug-in error] PluginHost: Plugin needs to restart processing during "
                       "initialization"),
              std::string::npos)
        << log;
    Names const calls = instance.calls();
    // A name that is not in the journal gets the position calls.size(). The left side of the
    // comparisons below must therefore really have been called, or the comparison fails.
    auto position = [&calls](std::string const& name) {
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    // The restart comes before the scan, so the parameters are read from the plug-in as it is
    // after the change.
    EXPECT_LT(position("reactivate"), position("scanParameters"));
    // The native context is built from the buses, so they must have been read by then.
    EXPECT_LT(position("getAudioOutputBuses"), position("createNativeAudioContext"));
    EXPECT_FALSE(instance.isIoBusesChanged()) << "the snapshot holds what was announced";

    PluginIOState* const state = instance.getIOState();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->getInputBuses().size(), 1u);
    EXPECT_EQ(state->getInputBuses()[0]->getChannelCount(), 130);
    // Channels are numbered across the buses of one direction: the stereo bus takes 0 and 1, which
    // leaves 2 for the mono bus.
    EXPECT_EQ(state->getOutputBuses()[1]->getChannels(), std::vector<int32_t>{2});
    EXPECT_EQ(state->getLatency(), 64);
    ASSERT_NE(instance.getAudioContext(), nullptr);
    EXPECT_EQ(instance.getAudioContext(), state->getAudioContext());
    EXPECT_NE(instance.getNativeAudioContext(), nullptr);
    // The audio context has one entry per channel, not per bus: the single input bus gives 130.
    EXPECT_EQ(instance.getAudioContext()->getInputChannels().size(), 130u);
}

// --- The way out: modified, hops ----------------------------------------------------------------

TEST_F(PluginInstanceTest, modifiedIsSilentDuringAHostChangeAndHopsFromOtherThreads)
{
    TestFormatInstance& instance = finished("test.plain");
    // Between begin and end a change counts as caused by the host, so the plug-in's report of it
    // is not sent back.
    instance.beginHostChange();
    instance.modified();
    // Posted as it is: it runs after the host change and is then the plug-in's own.
    instance.onOwnThread([](TestFormatInstance& plugin) { plugin.modified(); });
    EXPECT_TRUE(sent().empty());
    instance.endHostChange();
    // Made on the main thread with no host change open, so it is sent at once. The call posted
    // earlier is still waiting.
    instance.modified();
    EXPECT_EQ(sent(), Names{"PluginModifiedNotification()"});
    instance.onOwnThread([](TestFormatInstance& plugin) {
        plugin.requestTransportAction(TransportActionRequestType::ToggleLooping);
    });
    EXPECT_TRUE(sent().empty()) << "posted, not run";
    runPosted();
    // Posted calls run in the order they were made: the change reported during the host change
    // comes first, then the transport action.
    EXPECT_EQ(sent(), (Names{"PluginModifiedNotification()", "TransportActionRequest((int)_action: 5 0x00000005)"}));
}

TEST_F(PluginInstanceTest, aCallPostedBeforeShutdownDoesNothingAndKeepsTheInstanceAliveUntilItRan)
{
    TestFormatInstance& instance = finished("test.plain");
    instance.onOwnThread([](TestFormatInstance& plugin) {
        plugin.modified();
        plugin.parameterListChanged();
        plugin.ioBusesChanged();
    });
    // Taken while the instance is still alive, so the count must stay the same after the test lets
    // go of it and fall by exactly one once the posted calls have run.
    int const liveBefore = TestFormatInstance::sLiveCount.load();
    mHost->destroyPluginInstance(instance);
    mInstances.clear(); // the posted closures hold the last references
    // This comes from the shutdown itself; the three posted calls have not run yet.
    EXPECT_EQ(sent(), Names{"PluginWindowClosedNotification()"});
    EXPECT_EQ(TestFormatInstance::sLiveCount.load(), liveBefore);
    runPosted();
    // The calls do run now, but find the instance shut down and send nothing.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(TestFormatInstance::sLiveCount.load(), liveBefore - 1) << "deleted when the closures went";
}

TEST_F(PluginInstanceTest, clearingParameterReferencesSendsTheListPositionEvenAfterShutdown)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{10, "A"}, {20, "B"}};
    TestFormat::define("test.params", behaviour);
    TestFormatInstance& instance = finished("test.params");
    instance.onOwnThread([](TestFormatInstance& plugin) {
        // Plug-in index 1 is parameter 20, which also stands at list position 1, so the
        // notification carries 1. Index 7 has no parameter and gives no notification.
        plugin.clearParameterReferences(1, true, false);
        plugin.clearParameterReferences(7, true, true); // no such plug-in index
    });
    mHost->destroyPluginInstance(instance);
    // Drops what the shutdown sent, so that only the posted calls are judged below.
    sent();
    runPosted();
    // Unlike a modified() posted before the shutdown, this one still goes out.
    EXPECT_EQ(sent(), Names{"ClearParameterReferencesNotification(parameterIndex: 1 0x00000001, clearModulations: "
                            "true, clearAutomations: false)"});
}

// --- Misbehaviour -------------------------------------------------------------------------------

TEST_F(PluginInstanceTest, aFaultIsLoggedAndSentOnceAndAForcedRepeatIsOnlyLoggedAgain)
{
    TestFormatInstance& instance = finished("test.plain");
    std::string const log = captureFd(1, [&] {
        instance.raiseFault(0);
        instance.raiseFault(0);
        // The forced form writes its log line each time, but the notification is still sent only
        // once.
        instance.raiseFault(1, true);
        instance.raiseFault(1, true);
    });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Test fault 0"), 1u);
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Test fault 1"), 2u);
    EXPECT_NE(log.find("Tonvik Tests Test Plug-in error] Plug-in misbehaving: Test fault 0"), std::string::npos)
        << log;
    // Four reports shrink to one notification per fault, in the order in which each was first
    // raised.
    EXPECT_EQ(sent(), (Names{"PluginMisbehavingNotification(reason: \"Test fault 0\")",
                             "PluginMisbehavingNotification(reason: \"Test fault 1\")"}));
}

TEST_F(PluginInstanceTest, aFaultOnAnotherThreadWaitsForTheNextTickAndRacingThreadsReportItOnce)
{
    TestFormatInstance& instance = finished("test.plain");
    std::string const log = captureFd(1, [&] {
        std::vector<std::thread> threads;
        // All eight threads raise the same fault. Whichever is first has to claim it in one step,
        // or two threads could both log and queue it.
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&instance] { instance.raiseFault(1); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Test fault 1"), 1u) << log;
    EXPECT_TRUE(sent().empty()) << "queued, not sent at once";
    instance.onMainThreadIdle();
    EXPECT_EQ(sent(), Names{"PluginMisbehavingNotification(reason: \"Test fault 1\")"});
    // The first tick emptied the queue, so a second one must not send the fault again.
    instance.onMainThreadIdle();
    EXPECT_TRUE(sent().empty());
}

// --- Debug actions ----------------------------------------------------------------------------------

TEST_F(PluginInstanceTest, debugActionsAreExactNamesThatSetTheirSwitches)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{10, "A"}, {20, "B"}, {30, "C"}};
    TestFormat::define("test.params", behaviour);
    TestFormatInstance& instance = finished("test.params");
    // Reads the ids in list order, which may differ from the plug-in's own order after a debug
    // action.
    auto listIds = [&instance] {
        std::vector<uint32_t> ids;
        for (SmartPtr<PluginParameterInfo> const& parameter : instance.getParameters()) {
            ids.push_back(parameter->mId);
        }
        return ids;
    };

    // The capital S makes this a different name. Had it been matched regardless of case, the test
    // process would end here.
    instance.invokeDebugAction(String("Simulate-crash"));
    instance.invokeDebugAction(String("simulate-re-add-first-param")); // none hidden
    EXPECT_FALSE(instance.isParameterListChanged());

    instance.invokeDebugAction(String("simulate-delete-first-param"));
    EXPECT_TRUE(instance.isParameterListChanged());
    // The action only marks the list as out of date; the new order shows after
    // rebuildParameterList().
    EXPECT_FALSE(instance.isParameterListValid());
    instance.rebuildParameterList();
    EXPECT_EQ(listIds(), (std::vector<uint32_t>{20, 30}));
    instance.invokeDebugAction(String("reverse-parameters"));
    instance.rebuildParameterList();
    // Hiding the first parameter still applies and now works on the reversed order: 30, 20, 10
    // loses 30, and parameter 10 is back.
    EXPECT_EQ(listIds(), (std::vector<uint32_t>{20, 10}));
    // Plug-in indexes do not follow the reversal: index 0 is still parameter 10, which now stands
    // second in the list.
    EXPECT_EQ(instance.findParameterByPluginIndex(0)->mListIndex, 1);
    EXPECT_EQ(instance.findParameterById(20)->mListIndex, 0);
    EXPECT_EQ(instance.findParameterById(30), nullptr) << "hidden";

    instance.invokeDebugAction(String("enable-tracing"));
    EXPECT_TRUE(mHost->isTracing());
    instance.invokeDebugAction(String("disable-tracing"));
    EXPECT_FALSE(mHost->isTracing());

    instance.invokeDebugAction(String("simulate-missing-begin-end-edit"));
    EXPECT_TRUE(instance.isIgnoringBeginEndEdits());
    // The action is a toggle: the first call sets the flags to 7, the second puts them back to 0.
    instance.invokeDebugAction(String("simulate-mixer-control"));
    instance.invokeDebugAction(String("simulate-mixer-control"));
    // The list changes above are still pending: their restart goes out first.
    EXPECT_EQ(sent(), (Names{"RequestRestartProcessingNotification(skipFades: false)",
                             "SetChannelAccessFlagsNotification(value: 7 0x00000007)",
                             "SetChannelAccessFlagsNotification(value: 0 0x00000000)"}));
    // Turns the simulation on again, because the plug-in answers a volume only while it is on. The
    // notification from the switch itself is then dropped.
    instance.invokeDebugAction(String("simulate-mixer-control"));
    sent();
    instance.setChannelParameterValue(1, 0.25); // pan: nothing
    // Track parameter 0 is the volume; it comes back as an update of host parameter 1 with the
    // same value.
    instance.setChannelParameterValue(0, 0.8);
    Names const updates = sent();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].rfind("UpdateHostParameterNotification(hostParameterId: 1 0x00000001, parameterValue: 0.8, "
                               "time: ",
                               0),
              0u)
        << updates[0];
}

TEST(PluginInstanceDeathTest, theCrashActionsEndTheProcessWithAnIllegalState)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // a re-run child would start an X server of its own
    ensureDisplay();
    SmartPtr<PluginHost> host = PluginHost::create();
    SmartPtr<RecordingHandler> handler(new RecordingHandler(host.get()));
    SmartPtr<TestFormatInstance> instance = TestFormat::createAndFinish(*host, *handler, 1, "test.plain");
    // The statement runs in a forked child, so the instance in this process survives and can be
    // used for the next checks.
    EXPECT_DEATH(instance->invokeDebugAction(String("simulate-crash")),
                 "Illegal state: simulate crash with illegal state");
    // Done in the parent process, so each child forked below starts with an instance that is
    // already processing.
    instance->startProcessingFromAudioThread();
    instance->invokeDebugAction(String("simulate-audio-crash")); // nothing yet
    EXPECT_DEATH(instance->processAudio(64, false), "Illegal state: simulate crash with illegal state");
    // Destroying a processing instance runs into the same switch. This too happens in a child, and
    // the parent's instance is still registered.
    EXPECT_DEATH(host->destroyPluginInstance(*instance), "Illegal state: simulate crash with illegal state");
    // The switch stays: only an instance that is no longer processing can go quietly.
    instance->setState(PluginInstance::STATE_ACTIVE);
    host->destroyPluginInstance(*instance);
    handler->detachFromHost();
}

// --- Audio-thread entry and track values ---------------------------------------------------------------------

TEST_F(PluginInstanceTest, trackValuesOfABlockAreForwardedOnTheNextTickOnlyWithTheirAccessBit)
{
    TestFormatInstance& instance = finished("test.stereo");
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The same eight events serve both blocks of this test, since nothing rewrites the block
    // between the two calls.
    std::vector<Event> const events = {
        {11, 0, 0.5},  {11, 0, 0.7}, // the later one stays
        {11, 5, 0.3},  {11, 12, 0.9}, {11, -1, 0.9}, // outside the tables: ignored
        {11, 1, nan},  {12, 20, 0.0}, // more sends than the tables hold: 8
        {1, 3, 0.9},
    };
    bindBlock(instance, events);
    // The access flag is still missing during this block, and setting it afterwards must not bring
    // the values back.
    onAudioThread([&] { instance.processAudio(64, false); });
    instance.setChannelAccessFlags(PluginInstance::CHANNEL_ACCESS_TRACK_VALUES);
    instance.onMainThreadIdle();
    EXPECT_EQ(instance.getChannelParameterValue(0), 0.0) << "without access bit 2 the block stored nothing";
    EXPECT_TRUE(instance.callsNamed("setChannelSendCount").empty());

    onAudioThread([&] { instance.processAudio(64, false); });
    EXPECT_EQ(instance.getChannelParameterValue(0), 0.0) << "not before the tick";
    instance.onMainThreadIdle();
    EXPECT_EQ(instance.getChannelParameterValue(0), 0.7);
    EXPECT_EQ(instance.getChannelParameterValue(5), 0.3);
    EXPECT_TRUE(std::isnan(instance.getChannelParameterValue(1)));
    // The block asked for 20 sends; the count is limited to the 8 that the tables hold.
    EXPECT_EQ(instance.getChannelSendCount(), 8);
    // Index 12 of the block was dropped, and reading outside the tables answers 0.0 rather than
    // failing; the same holds for -1.
    EXPECT_EQ(instance.getChannelParameterValue(12), 0.0);
    EXPECT_EQ(instance.getChannelParameterValue(-1), 0.0);

    instance.clearJournal();
    instance.onMainThreadIdle();
    instance.onMainThreadIdle();
    // A value goes on only when it differs from the last one forwarded. NaN is unequal even to
    // itself, so parameter 1 is forwarded on both ticks, while 0.7, 0.3 and the send count are not
    // repeated.
    EXPECT_EQ(instance.callsNamed("setChannelParameterValue").size(), 2u) << "a NaN goes on every tick, alone";
    EXPECT_TRUE(instance.callsNamed("setChannelSendCount").empty());
}

TEST_F(PluginInstanceTest, theIdleTickProcessesForwardsAndSendsTheQueueInItsOrder)
{
    TestFormatInstance& instance = finished("test.plain");
    instance.setChannelAccessFlags(PluginInstance::CHANNEL_ACCESS_TRACK_VALUES);
    sent();
    // Stands in for a block with a send count event; like one, it only stores the number until the
    // next tick.
    instance.setChannelSendCountFromAudioThread(2);
    instance.onOwnThread([](TestFormatInstance& plugin) { plugin.raiseFault(0); });
    instance.clearJournal();
    instance.onMainThreadIdle();
    // The plug-in's own idle work comes first, then the stored track values. The journal shows
    // only calls into the plug-in, so the queued fault is checked separately below.
    EXPECT_EQ(instance.calls(), (Names{"onMainThreadIdle", "setChannelSendCount"}));
    EXPECT_EQ(typesOf(sent()), Names{"PluginMisbehavingNotification"});
}

TEST_F(PluginInstanceTest, theAudioEntryRecordsItsThreadAndShutdownStopsProcessingOnTheMainThreadFirst)
{
    TestFormatInstance& instance = finished("test.stereo");
    pthread_t audioThread = 0;
    bool wasAudioThread = false;
    bool mainIsAudioThread = true;
    // Runs inside processAudio(), the only stretch in which the calling thread counts as the audio
    // thread.
    instance.behaviour().onProcess = [&](TestFormatInstance& plugin) {
        wasAudioThread = plugin.isAudioThread();
        mainIsAudioThread = false;
    };
    onAudioThread([&] {
        audioThread = pthread_self();
        instance.startProcessingFromAudioThread();
        instance.processAudio(64, false);
    });
    EXPECT_TRUE(wasAudioThread);
    EXPECT_FALSE(instance.isAudioThread()) << "only between entry and exit";
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_PROCESSING);
    EXPECT_TRUE(pthread_equal(instance.callsNamed("process")[0].thread, audioThread));

    // Leaves only the calls of the shutdown in the journal, and makes the later check for
    // "process" meaningful.
    instance.clearJournal();
    mHost->destroyPluginInstance(instance);
    // Processing has to stop before the plug-in is deactivated, and it is shut down last, when
    // nothing is in use any more.
    EXPECT_EQ(instance.calls(), (Names{"stopProcessing", "closeEditor", "deactivate", "shutdown"}));
    // The audio thread that started processing has ended, so the destroying thread makes the stop
    // call itself.
    EXPECT_TRUE(pthread_equal(instance.callsNamed("stopProcessing")[0].thread, pthread_self()));
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_SHUT_DOWN);
    EXPECT_EQ(instance.getAudioContext(), nullptr);
    EXPECT_EQ(sent(), Names{"PluginWindowClosedNotification()"});

    // The test still holds the instance, so a late block is a valid call: it returns 0 without
    // entering the plug-in.
    onAudioThread([&] { EXPECT_EQ(instance.processAudio(64, false), 0); });
    EXPECT_TRUE(instance.callsNamed("process").empty()) << "once shutdown began the plug-in is not reached";
}

TEST_F(PluginInstanceTest, shutdownWaitsForAnAudioCallInsideThePlugInBeforeItStops)
{
    TestFormatInstance& instance = finished("test.stereo");
    std::atomic<bool> inside{false};
    instance.behaviour().onProcess = [&](TestFormatInstance& plugin) {
        inside = true;
        // Leaves the plug-in only once shutdown is announced. Shutdown must therefore raise its
        // flag before it waits for this call, or both threads would wait for each other.
        while (!plugin.isShuttingDown()) {
            std::this_thread::yield();
        }
        plugin.note("process returns");
    };
    std::thread audio([&] {
        instance.startProcessingFromAudioThread();
        instance.processAudio(64, false);
    });
    // Destruction may begin only when the audio call is surely inside the plug-in; otherwise the
    // test could pass without any waiting.
    while (!inside) {
        std::this_thread::yield();
    }
    mHost->destroyPluginInstance(instance);
    audio.join();
    Names const calls = instance.calls();
    auto const returned = std::find(calls.begin(), calls.end(), "process returns");
    auto const stopped = std::find(calls.begin(), calls.end(), "stopProcessing");
    ASSERT_NE(stopped, calls.end());
    // The note is written before the callback returns, so its place ahead of "stopProcessing"
    // shows that shutdown let the call finish.
    EXPECT_LT(returned, stopped);
}

TEST_F(PluginInstanceTest, shutdownSleepsWhileAnAudioCallStaysInsideThePlugIn)
{
    TestFormatInstance& instance = finished("test.stereo");
    std::atomic<bool> inside{false};
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    instance.behaviour().onProcess = [&](TestFormatInstance&) {
        inside = true;
        released.wait(); // stuck in the plug-in until the test lets it go
    };
    std::thread audio([&] {
        instance.startProcessingFromAudioThread();
        instance.processAudio(64, false);
    });
    while (!inside) {
        std::this_thread::yield();
    }
    // The destroying thread waits for the call asleep in the kernel: a plug-in that never
    // returns must not cost a processor for good.
    std::string const waitChannel = "/proc/self/task/" + std::to_string(gettid()) + "/wchan";
    // Written only by the watcher and read here after it is joined, so it needs no atomic.
    bool asleep = false;
    std::thread watcher([&] {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!asleep && std::chrono::steady_clock::now() < deadline) {
            // Both conditions count: the thread must have begun the shutdown, and the kernel must
            // report it waiting on a futex. A waiting loop that spins or yields would not show up
            // as such.
            asleep = instance.isShuttingDown() &&
                     base::core::testing::readWholeFile(waitChannel).find("futex") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Reached after the deadline as well, so the audio call is released and the destruction
        // can end even when the check fails.
        release.set_value();
    });
    mHost->destroyPluginInstance(instance);
    watcher.join();
    audio.join();
    EXPECT_TRUE(asleep) << "the waiting thread never slept in the kernel";
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_SHUT_DOWN);
}

TEST_F(PluginInstanceTest, aPlugInExceptionPassesThroughTheEntryAndLeavesIt)
{
    TestPluginBehaviour behaviour;
    behaviour.throwFrom = "process";
    TestFormat::define("test.throwing", behaviour);
    TestFormatInstance& instance = finished("test.throwing");
    onAudioThread([&] {
        instance.startProcessingFromAudioThread();
        // The exception is caught on the audio thread itself, since one that left the thread's
        // function would end the process.
        EXPECT_THROW(instance.processAudio(64, false), PluginException);
    });
    // The record of the audio thread is undone even when the call is left by an exception.
    EXPECT_FALSE(instance.isAudioThread());
    // The call that threw has left the entry: shutdown does not wait for it.
    mHost->destroyPluginInstance(instance);
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_SHUT_DOWN);

    behaviour.throwFrom = "activate";
    TestFormat::define("test.throwing", behaviour);
    // The new definition applies to instances created from now on. This one fails in activate, in
    // the middle of its creation.
    EXPECT_THROW(TestFormat::createAndFinish(*mHost, *mHandler, 2, "test.throwing"), PluginException);
    // The failed creation leaves instance 2 registered in the host, and no reference was returned
    // here, so it is looked up by id and destroyed.
    mHost->destroyPluginInstance(*mHost->getPluginInstance(2));
}

TEST_F(PluginInstanceTest, anInstanceDestroyedBeforeItsCreationFinishedSendsNothing)
{
    TestFormatInstance& instance = created("test.plain");
    // The creation stops one step short: sendInitialNotifications() is left out, so the engine has
    // not heard of the instance.
    instance.activate();
    instance.finishInitialization(*mHandler);
    instance.modified();
    mHost->destroyPluginInstance(instance);
    // Even the window-closed notification that a shutdown otherwise sends is held back.
    EXPECT_TRUE(sent().empty());
    // The plug-in itself was activated, so it must still be taken down in the regular way.
    EXPECT_EQ(instance.callsNamed("deactivate").size(), 1u);
}

// --- Caps Lock, host parameters ---------------------------------------------------------------------------

TEST_F(PluginInstanceTest, theCapsLockStateIsSentOncePerChangeForTheWholeProcess)
{
    TestFormatInstance& first = finished("test.plain", 1);
    TestFormatInstance& second = finished("test.plain", 2);
    first.capsLockStateChanged(true);  // whatever was known before, "on" is now recorded
    // Whether "on" was a change depends on what the process had recorded before, so this result is
    // dropped rather than checked.
    sent();
    // The recorded state is shared by both instances: the second "on" and the second "off" repeat
    // what is known, and only the first "off" is sent.
    second.capsLockStateChanged(true);
    first.capsLockStateChanged(false);
    second.capsLockStateChanged(false);
    EXPECT_EQ(sent(), Names{"CapsLockStateChangedNotification(isOn: false)"});
}

TEST_F(PluginInstanceTest, hostParameterSendersStampTheMonotonicTime)
{
    TestFormatInstance& instance = finished("test.plain");
    instance.sendUpdateHostParameter(0, 0.75);
    // A bool is sent as a number, true as 1.0.
    instance.sendUpdateHostParameter(3, true);
    instance.beginEditHostParameter(2);
    instance.endEditHostParameter(2);
    instance.selectMixerChannel();
    // The notifications are copied as objects before sent() takes them and leaves only their text;
    // the copied pointers keep them alive for the casts below.
    mHandler->sendPendingResponses();
    std::vector<SmartPtr<PluginHostResponse>> const responses = mHandler->mNotifications;
    Names const printed = sent();
    ASSERT_EQ(printed.size(), 5u);
    auto const* first = dynamic_cast<UpdateHostParameterNotification const*>(responses[0].get());
    auto const* second = dynamic_cast<UpdateHostParameterNotification const*>(responses[1].get());
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(first->getPluginInstanceId(), 1);
    EXPECT_EQ(second->getParameterValue(), 1.0);
    EXPECT_GT(first->getTime(), 0);
    // Equal times are allowed, because both calls can fall into the same step of the clock.
    EXPECT_LE(first->getTime(), second->getTime());
    EXPECT_EQ(printed[2].rfind("BeginOrEndEditHostParameterNotification(hostParameterId: 2 0x00000002, isBegin: true", 0),
              0u);
    EXPECT_EQ(printed[4], "SelectMixerChannerNotification()");
}

// --- Undo entry points, defaults ---------------------------------------------------------------------------

TEST_F(PluginInstanceTest, undoEntryPointsWithoutAHistoryAndParametersSetByUndo)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{7, "Seven"}};
    TestFormat::define("test.undo", behaviour);
    TestFormatInstance& instance = finished("test.undo");
    String error;
    // Without a history this fails with a text for the caller and throws nothing.
    EXPECT_FALSE(instance.restoreUndoState(4, error));
    EXPECT_EQ(error.getStdString(), "Could not undo or redo to state 4 because the undo history is not present");
    std::string const log = captureFd(1, [&] {
        EXPECT_FALSE(instance.recoverStateFromUndoHistory(5));
        instance.updateParameterDueToUndoOrRedo(7, 1.0);
        instance.updateParameterDueToUndoOrRedo(8, 0.25); // no such parameter
    });
    EXPECT_NE(log.find("error] Could not recover undo state 5 because the undo history could not be initialized"),
              std::string::npos);
    EXPECT_NE(log.find("info] Updating parameter 7 to 1.0 due to undo or redo"), std::string::npos) << log;
    EXPECT_NE(log.find("Updating parameter 8 to 0.25 due to undo or redo"), std::string::npos);
    // Parameter 7 stands at list position 0, and it is the position that is sent. Parameter 8 has
    // no position, so there is nothing to send for it.
    EXPECT_EQ(sent(), Names{"UpdateParameterValueDueToUndoOrRedoNotification(parameterIndex: 0 0x00000000, value: 1.0)"});
    // Holds the ids whose change could not be sent directly; 7 was sent, so only 8 is kept.
    EXPECT_EQ(instance.getUndoRedoParameterIds(), std::set<uint32_t>{8});
    double cached = 0.0;
    ASSERT_TRUE(instance.getCachedParameterValue(7, cached));
    // The cache is updated together with the notification, without asking the plug-in.
    EXPECT_EQ(cached, 1.0);

    instance.parameterValuesChanged(); // a bulk refresh is pending: the snapshot reports it
    instance.updateParameterDueToUndoOrRedo(7, 0.5);
    EXPECT_TRUE(sent().empty());
    // With the refresh pending, 7 is no longer sent by itself but recorded beside 8.
    EXPECT_EQ(instance.getUndoRedoParameterIds(), (std::set<uint32_t>{7, 8}));
}

TEST_F(PluginInstanceTest, theDefaultsAnswerNoAndStoreTheTrackContext)
{
    TestFormatInstance& instance = finished("test.plain");
    EXPECT_FALSE(instance.usesMpe());
    EXPECT_FALSE(instance.supportsNoteExpressions());
    EXPECT_FALSE(instance.hasPerChannelNoteNames());
    EXPECT_FALSE(instance.canUseUndoDeltaFormat(1));
    // Values chosen so that any write by the default implementation would show.
    bool preserve = true;
    uint32_t numerator = 3;
    uint32_t denominator = 4;
    EXPECT_FALSE(instance.getEditorResizeHints(preserve, numerator, denominator));
    EXPECT_TRUE(preserve && numerator == 3 && denominator == 4) << "outputs untouched";
    instance.setChannelSendCount(3);
    instance.setChannelName(String("Bass"));
    instance.setChannelColor(0x123456);
    instance.setIsCursorChannel(true);
    EXPECT_EQ(instance.getChannelSendCount(), 3);
    EXPECT_EQ(instance.getChannelName().getStdString(), "Bass");
    EXPECT_EQ(instance.getChannelColor(), 0x123456);
    EXPECT_TRUE(instance.isCursorChannel());
    instance.setChannelParameterValue(12, 1.0); // outside the tables: nothing
    EXPECT_EQ(instance.getChannelParameterValue(12), 0.0);
    EXPECT_TRUE(sent().empty());
    // A plug-in that claims to support undo deltas must bring its own version; reaching the
    // default is a programming error and ends the process, here a forked child.
    EXPECT_DEATH(instance.askPluginToApplyRedoDelta({1, 2}, 1),
                 "Illegal state: askPluginToApplyRedoDelta should have been overridden if supportUndoDeltas returns true");
}

TEST(PluginInstanceDeathTest, theAudioHangSwitchHoldsTheNextAudioCallOutsideThePlugIn)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    ensureDisplay();
    // The child builds its own host and exits with 0 only if the journal has no "process" call, so
    // the audio call hangs before it enters the plug-in. Its thread is detached because it could
    // not be joined, and _Exit skips the destructors, as destroying the instance would have to
    // wait for that call.
    EXPECT_EXIT(
        {
            SmartPtr<PluginHost> host = PluginHost::create();
            SmartPtr<RecordingHandler> handler(new RecordingHandler(host.get()));
            SmartPtr<TestFormatInstance> instance = TestFormat::createAndFinish(*host, *handler, 1, "test.plain");
            instance->invokeDebugAction(String("simulate-audio-hang"));
            std::thread audio([&] { instance->processAudio(64, false); });
            audio.detach();
            // An audio call returns within milliseconds; this one is still asleep.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::_Exit(instance->callsNamed("process").empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PluginInstanceTextTest, pluginTextsAreUtf8ElseLatin1)
{
    // The second argument is the length in bytes, not in characters: the accented letter takes
    // two, which makes five.
    EXPECT_EQ(decodePluginString("Caf\xC3\xA9", 5).getStdString(), "Caf\xC3\xA9");
    // A lone E9 byte at the end is not valid UTF-8, so the text is read as Latin-1, where E9 is
    // the same letter; stored as UTF-8 it becomes C3 A9.
    EXPECT_EQ(decodePluginString("Caf\xE9", 4).getStdString(), "Caf\xC3\xA9");
    EXPECT_EQ(decodePluginString("", 0).getStdString(), "");
}
