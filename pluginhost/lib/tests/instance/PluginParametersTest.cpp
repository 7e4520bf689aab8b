// Parameters and edits, state-change processing and restart, the instance state
// snapshot and the parameter requests, through the test format and a recording
// connection handler.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/core/Log.h"
#include "base/core/System.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/BusNamesChangedNotification.h"
#include "plugin/messages/notifications/RenamedBus.h"
#include "plugin/messages/notifications/UpdateAllParametersNotification.h"
#include "plugin/messages/notifications/UpdateParameterNotification.h"
#include "plugin/messages/requests/BeginOrEndTouchParameterFromApplicationRequest.h"
#include "plugin/messages/requests/ComputeParameterNormalizedValueFromTextRequest.h"
#include "plugin/messages/requests/ComputeParameterTextFromNormalizedValueRequest.h"
#include "plugin/messages/requests/ParameterAdjustedFromApplicationRequest.h"
#include "plugin/messages/requests/ParameterIsModulatedRequest.h"
#include "plugin/messages/requests/ParameterIsNoLongerModulatedRequest.h"
#include "plugin/messages/requests/SetCurrentProgramRequest.h"
#include "plugin/messages/requests/SetParameterAutomationIndicationRequest.h"
#include "plugin/messages/requests/SetParameterMappingIndicationRequest.h"
#include "plugin/plugins/PluginException.h"
#include "support/InstanceTestSupport.h"
#include "support/TestSupport.h"
#include "support/WireBytes.h"

using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;

namespace {

using Names = std::vector<std::string>;
using Parameter = TestPluginBehaviour::Parameter;

// Used only as an input to the code under test. NaN compares unequal even to itself, so an
// EXPECT_EQ against it could never pass; the tests look for the clamped value or the printed text
// instead.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Compared character for character, inside the printed notification, by the test of the ten
// unchanged restarts. A change to the wording in the instance has to be made here too.
std::string const UNCHANGED_RESTARTS =
    "Plug-in reported that IO bus or latency changed 10 times in 5 seconds but in all cases nothing actually "
    "changed. This notification will be ignored in the future to prevent audio drop outs.";

// Taking a snapshot is not a passive read. It asks the plug-in for its value texts, so it can
// throw what the plug-in throws, and it uses up the undo-redo ids collected so far. A second call
// right after the first can therefore give a different result.
SmartPtr<PluginInstanceState> snapshotOf(PluginInstance& instance)
{
    return SmartPtr<PluginInstanceState>(new PluginInstanceState(instance));
}

// Collects the trace lines of the empty category while it lives.
class TraceSink {
public:
    // Installs the sink and keeps the one that was there. The lambda captures `this`, so the
    // object has to stay in place for as long as the sink is installed. Lines of other severities
    // or with a category are dropped, not passed on to the previous sink.
    TraceSink()
    {
        mPrevious = base::core::setLogSink([this](String const& category, LogSeverity severity, String const& message) {
            if (severity == LogSeverity::Trace && category.getLength() == 0) {
                std::lock_guard<std::mutex> lock(mMutex);
                mLines.push_back(message.getStdString());
            }
        });
    }
    // Putting the previous sink back in the destructor body matters: the body runs before mMutex
    // and mLines are destroyed, so the lambda is uninstalled while the members it uses still
    // exist.
    ~TraceSink() { base::core::setLogSink(mPrevious); }
    Names lines()
    {
        // The lock covers the copy that is returned, so the caller can compare it while other
        // threads go on logging.
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    base::core::LogSink mPrevious;
    std::mutex mMutex;
    // Guarded by mMutex, in the order in which the messages arrived.
    Names mLines;
};

// Each test drives an instance as the plug-in would, through announcements and gestures, or as the
// engine would, through requests and restarts. It then compares the printed form of what reached
// the recording handler. A call to sent() hands out what has gathered since the previous call, so
// an expectation covers just the steps between two calls.
class PluginParametersTest : public InstanceRecordingTest {
protected:
    void SetUp() override
    {
        InstanceRecordingTest::SetUp();
        // As every connection end does before it reads.
        PluginHostRequest::registerAll();
        PluginHostNotification::registerAll();
    }

    // A finished instance of `behaviour`, its initial notifications forgotten.
    TestFormatInstance& finished(TestPluginBehaviour const& behaviour, int32_t id = 1)
    {
        // The id is both the instance id and part of the plug-in id. A test that needs two
        // instances passes different ids, so the second behaviour gets a definition of its own.
        // The default of 1 matches the default of run().
        std::string const pluginId = "test.parameters." + std::to_string(id);
        TestFormat::define(pluginId, behaviour);
        return InstanceRecordingTest::finished(pluginId, id);
    }

    // The notification at `index` of what the last sent() returned.
    template <class Notification>
    Notification const& lastSent(std::size_t index) const
    {
        // Both steps fail loudly: at() throws on an index past the end, and dynamic_cast to a
        // reference throws std::bad_cast when the notification has another type. The returned
        // reference points into mLastNotifications, so it should be used before the next sent().
        return dynamic_cast<Notification const&>(*mLastNotifications.at(index));
    }

    // Processes the pending state changes, then what was queued.
    Names processed(PluginInstance& instance)
    {
        // Processing comes first because it is the step that turns raised flags into
        // notifications. With sent() alone a test would see only what was queued directly.
        instance.processPluginStateChanges();
        return sent();
    }

    // Runs a request for the instance on the main thread, answering on the recording handler.
    template <class Request>
    void run(SmartPtr<Request> const& request, int32_t instanceId = 1)
    {
        // The handler and the instance id have to be set before run(), because the request finds
        // its instance and its reply path through them. The call is synchronous, so a test can
        // call sent() straight afterwards.
        request->setHandler(mHandler.get());
        request->setPluginInstanceId(instanceId);
        request->run(*mHost);
    }

    // Ids 3, 5 and 9 sit at list indexes 0, 1 and 2, so code that mixes up id and index gives a
    // visibly wrong result. The values 0.25, 0.5 and 0.75 are what the plug-in itself reports, and
    // later tests tell them apart from cached or edited values. There are two input buses and one
    // output bus.
    static TestPluginBehaviour threeParameters()
    {
        TestPluginBehaviour behaviour;
        behaviour.parameters = {{3, "A", {}, 0.25}, {5, "B", {}, 0.5}, {9, "C", {}, 0.75}};
        behaviour.inputBuses = {2, 1};
        behaviour.outputBuses = {2};
        return behaviour;
    }

};

} // namespace

// --- The parameter list -----------------------------------------------------------------------

TEST_F(PluginParametersTest, theListKeepsTheScanOrderWithGapsDuplicatesAndNegativeIndexesNamingNoSlotTwice)
{
    // Each entry gives the id, the name, the plug-in's own index, the value and the value texts.
    // The list index is just the position here, 0 to 4, whatever the plug-in's index says.
    TestPluginBehaviour behaviour;
    behaviour.parameters = {
        {7, "", 4},                         // unnamed, after a gap
        {8, "Texts", 0, 0.0, {"A", "B", " ", ""}},
        {9, "Blank inside", 1, 0.0, {"A", " ", "B"}},
        {10, "Same index", 4},              // replaces 7 in the index
        {11, "Negative", -2},
    };
    TestFormatInstance& instance = finished(behaviour);

    ASSERT_EQ(instance.getParameters().size(), 5u);
    // An empty name is replaced by one built from the id, 7, not from the plug-in index 4 or the
    // list index 0.
    EXPECT_EQ(instance.getParameter(0)->mName.getStdString(), "Param 7");
    EXPECT_EQ(instance.getParameter(4)->mListIndex, 4);
    EXPECT_EQ(instance.getParameter(5), nullptr);
    EXPECT_EQ(instance.getParameter(-1), nullptr);
    // Blank texts are cut from the end only: "A", "B", " ", "" leaves two entries. Cutting one out
    // of the middle would shift the texts after it, which is why the next parameter keeps all
    // three.
    std::vector<String> const& kept = instance.getParameter(1)->mValueTexts;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].getStdString(), "B");
    EXPECT_EQ(instance.getParameter(2)->mValueTexts.size(), 3u) << "a blank text inside the list stays";
    // Ids 7 and 10 both claim plug-in index 4 and the later one wins the lookup. The earlier one
    // stays in the list and can still be found by its id.
    EXPECT_EQ(instance.findParameterByPluginIndex(4)->mId, 10u);
    EXPECT_EQ(instance.findParameterByPluginIndex(2), nullptr) << "a gap";
    EXPECT_EQ(instance.findParameterByPluginIndex(-2), nullptr);
    EXPECT_EQ(instance.findParameterById(7)->mListIndex, 0) << "ids still find both";
    EXPECT_EQ(instance.findParameterById(11)->mListIndex, 4);

    // Gestures for a negative index name no entry.
    instance.pluginBeginEditParameter(-2, 11);
    // The id 11 does exist, but the index decides: a negative one makes the whole gesture a no-op,
    // without even a report of misbehaviour.
    instance.pluginChangedNormalizedValue(-2, 11, 0.5);
    instance.pluginEndEditParameter(-2, 11);
    instance.clearParameterReferences(-2, true, true);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PluginParametersTest, outOfRangeValuesAreClampedWithOneReport)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{3, "A"}};
    TestFormatInstance& instance = finished(behaviour);
    struct Case {
        double fromPlugin;
        double validated;
    };
    // The first three cases are invalid: 1.5 goes to the upper bound, -0.2 to the lower, and NaN,
    // which has no nearest bound, to 0.0. The bounds themselves count as valid, as 1.0 shows.
    for (Case const c : {Case{1.5, 1.0}, Case{-0.2, 0.0}, Case{NaN, 0.0}, Case{0.5, 0.5}, Case{1.0, 1.0}}) {
        instance.setParameterValue(3, c.fromPlugin);
        EXPECT_EQ(instance.getValidatedParameterValue(3), c.validated) << c.fromPlugin;
    }
    // Three invalid values were read, yet only the first, 1.5, is reported. The later ones are
    // still clamped, but silently, so a plug-in that keeps returning bad values cannot flood the
    // engine.
    EXPECT_EQ(sent(), Names{"PluginMisbehavingNotification(reason: \"Plug-in returned invalid noramlized value for "
                            "parameter with id 3: 1.5\")"});

    // The cache asks the plug-in once.
    instance.clearJournal();
    // The first cached read asks the plug-in and keeps 0.25, so the later 0.75 goes unnoticed
    // until something refreshes the cache. The validated reads above did not fill the cache;
    // otherwise the first read would not return 0.25.
    instance.setParameterValue(3, 0.25);
    EXPECT_EQ(instance.getCachedParameterValue(3), 0.25);
    instance.setParameterValue(3, 0.75);
    EXPECT_EQ(instance.getCachedParameterValue(3), 0.25);
    EXPECT_EQ(instance.callsNamed("getParameterValue").size(), 1u);
}

// --- Edit gestures --------------------------------------------------------------------------------

TEST_F(PluginParametersTest, aNestedBeginIsReportedOnceAndTheGestureStillEnds)
{
    TestFormatInstance& instance = finished(threeParameters());
    int64_t const before = base::core::getHighResolutionClockTimeNanos();
    // Five calls give five notifications. The second begin is reported but not counted as a level,
    // so the first end closes the gesture and the second end finds none open. Were begins counted,
    // a plug-in that sends one too many would leave the parameter in editing for good.
    instance.pluginBeginEditParameter(1, 5);
    instance.pluginBeginEditParameter(1, 5);
    instance.pluginChangedNormalizedValue(1, 5, 0.625);
    instance.pluginEndEditParameter(1, 5);
    instance.pluginEndEditParameter(1, 5);
    Names const printed = sent();
    EXPECT_EQ(typesOf(printed), (Names{"BeginOrEndEditParameterNotification", "PluginMisbehavingNotification",
                                       "UpdateParameterNotification", "BeginOrEndEditParameterNotification",
                                       "PluginMisbehavingNotification"}));
    EXPECT_NE(printed[0].find("parameterIndex: 1 0x00000001, isBegin: true"), std::string::npos) << printed[0];
    EXPECT_NE(printed[1].find("Sent nested begin parameter edits"), std::string::npos);
    EXPECT_NE(printed[3].find("isBegin: false"), std::string::npos);
    EXPECT_NE(printed[4].find("Sent end parameter edit without a begin"), std::string::npos);
    // The edited value goes into the cache as well. The plug-in's own value is still 0.5 here, so
    // 0.625 can only come from the gesture.
    EXPECT_EQ(instance.getCachedParameterValue(5), 0.625);
    // The time stamp is the monotonic clock in nanoseconds.
    int64_t const time = lastSent<UpdateParameterNotification>(2).getTime();
    EXPECT_GE(time, before);
    EXPECT_LE(time, base::core::getHighResolutionClockTimeNanos());
}

TEST_F(PluginParametersTest, valueChangesOutsideAGestureWaitForAPendingRefreshAndTheStrictVendorDropsThem)
{
    TestFormatInstance& instance = finished(threeParameters());
    instance.pluginBeginEditParameter(0, 3);
    EXPECT_EQ(typesOf(sent()), Names{"BeginOrEndEditParameterNotification"});
    instance.parameterValuesChanged(); // pending, not processed yet
    // A gesture covers one parameter. Parameter 3 is being edited, but 5 is not, so its change is
    // not sent by itself while a refresh is pending.
    instance.pluginChangedNormalizedValue(1, 5, 0.1);
    EXPECT_TRUE(sent().empty()) << "the refresh brings it";
    // This change is inside a gesture and is sent. The pending refresh goes out ahead of it, so
    // the single newer value is the last one the receiver gets and the snapshot cannot overwrite
    // it.
    instance.pluginChangedNormalizedValue(0, 3, 0.2);
    // Sending processes the pending refresh first.
    EXPECT_EQ(typesOf(sent()), (Names{"UpdateAllParametersNotification", "UpdateParameterNotification"}));

    TestPluginBehaviour strict = threeParameters();
    // The vendor text alone selects the strict handling; the rest of the behaviour is the same as
    // for the first instance. With it, a change outside a gesture is dropped even when no refresh
    // is pending.
    strict.vendor = "Acqua";
    TestFormatInstance& acqua = finished(strict, 2);
    acqua.pluginChangedNormalizedValue(0, 3, 0.1);
    // The begin and end from this thread are dropped, while the value change is posted to the main
    // thread. When it gets there no gesture is open, so the strict rule drops it as well.
    acqua.onOwnThread([](TestFormatInstance& plugin) {
        plugin.pluginBeginEditParameter(1, 5);
        plugin.pluginEndEditParameter(1, 5);
        plugin.pluginChangedNormalizedValue(1, 5, 0.3); // posted: no guard here
    });
    // Runs what was posted above. Without this the queue would be empty simply because the change
    // had not been handled yet, and the next expectation would prove nothing.
    runHostLoop(*mHost, [] {});
    EXPECT_TRUE(sent().empty()) << "off-thread gestures dropped, so the change is outside one";
    // The counter-check: the same vendor's change inside a proper main-thread gesture gets
    // through, so the drops above come from the missing gesture and not from the vendor as such.
    acqua.pluginBeginEditParameter(0, 3);
    acqua.pluginChangedNormalizedValue(0, 3, 0.4);
    acqua.pluginEndEditParameter(0, 3);
    EXPECT_EQ(typesOf(sent()), (Names{"BeginOrEndEditParameterNotification", "UpdateParameterNotification",
                                      "BeginOrEndEditParameterNotification"}));
}

TEST_F(PluginParametersTest, gesturesDuringAPresetLoadAreDroppedWithOneReportForBeginAndEnd)
{
    TestFormatInstance& instance = finished(threeParameters());
    instance.setLoadingPreset(true);
    // The end comes first, so the single report names an end. The begin after it is dropped
    // without a second report, and the value change without any.
    instance.pluginEndEditParameter(0, 3);
    instance.pluginBeginEditParameter(0, 3);
    instance.pluginChangedNormalizedValue(0, 3, 0.9);
    instance.setLoadingPreset(false);
    EXPECT_EQ(sent(), Names{"PluginMisbehavingNotification(reason: \"Plug-in called end edit of parameter while "
                            "loading a preset\")"});
    // The begin was dropped altogether, not just kept from the engine. An entry left marked as
    // edited would make later changes look like part of a gesture.
    EXPECT_FALSE(instance.getParameter(0)->mIsBeingEdited);

    // Gestures in a host change update the entry but tell the engine nothing.
    instance.beginHostChange();
    instance.pluginBeginEditParameter(0, 3);
    instance.pluginChangedNormalizedValue(0, 3, 0.9);
    instance.endHostChange();
    EXPECT_TRUE(instance.getParameter(0)->mIsBeingEdited);
    EXPECT_TRUE(sent().empty());
}

// --- Processing the announced changes -----------------------------------------------------------------

TEST_F(PluginParametersTest, changedValuesReplaceTheQueuedUpdatesWithOneSnapshot)
{
    TestFormatInstance& instance = finished(threeParameters());
    instance.pluginBeginEditParameter(0, 3);
    instance.pluginChangedNormalizedValue(0, 3, 0.1);
    instance.pluginChangedNormalizedValue(0, 3, 0.2);
    instance.parameterValuesChanged();
    instance.clearJournal();
    Names const printed = processed(instance);
    // The begin survives while both queued updates, 0.1 and 0.2, are gone: the snapshot carries a
    // value for every parameter and makes them redundant, but it cannot stand in for a gesture
    // boundary.
    EXPECT_EQ(typesOf(printed), (Names{"BeginOrEndEditParameterNotification", "UpdateAllParametersNotification"}));
    EXPECT_EQ(instance.callsNamed("updateParameterInfos").size(), 3u) << "descriptions refreshed";
    PluginInstanceState const& state = lastSent<UpdateAllParametersNotification>(1).getState();
    ASSERT_EQ(state.getParameterStates().size(), 3u);
    // The gesture never changed the value inside the test plug-in, so a fresh read gives 0.25. A
    // result of 0.2 would mean that the snapshot had used the cached gesture value.
    EXPECT_EQ(state.getParameterStates()[0]->getValue(), 0.25) << "read again from the plug-in";
    EXPECT_TRUE(processed(instance).empty()) << "the flag is cleared";
}

TEST_F(PluginParametersTest, renamedBusesAloneGiveOneNotificationWithExactlyTheRenamedOnes)
{
    TestFormatInstance& instance = finished(threeParameters());
    // The first input already has the name "In 0", so of the two inputs only index 1 counts as
    // renamed.
    instance.behaviour().inputBusNames = {"In 0", "Side"};
    instance.behaviour().outputBusNames = {"Main"};
    instance.setIoBusNamesChanged();
    Names const printed = processed(instance);
    ASSERT_EQ(typesOf(printed), Names{"BusNamesChangedNotification"});
    auto const& renamed = lastSent<BusNamesChangedNotification>(0);
    ASSERT_EQ(renamed.getRenamedInputBuses().size(), 1u);
    EXPECT_EQ(renamed.getRenamedInputBuses()[0]->getBusIndex(), 1);
    EXPECT_EQ(renamed.getRenamedInputBuses()[0]->getName().getStdString(), "Side");
    ASSERT_EQ(renamed.getRenamedOutputBuses().size(), 1u);
    EXPECT_EQ(renamed.getRenamedOutputBuses()[0]->getName().getStdString(), "Main");
    // The new names are also stored in the current IO state. The next announcement is compared
    // with them, which is why repeating it below sends nothing.
    EXPECT_EQ(instance.getIOState()->getInputBuses()[1]->getName().getStdString(), "Side");
    EXPECT_EQ(instance.getIOState()->getOutputBuses()[0]->getName().getStdString(), "Main");
    instance.setIoBusNamesChanged();
    EXPECT_TRUE(processed(instance).empty()) << "nothing renamed any more";

    // Names with a new layout: one restart, the names wait for it.
    instance.behaviour().inputBusNames = {"Other"};
    // Two input buses become one, a layout change that needs a restart. A separate name
    // notification would refer to bus indexes of the old layout, so none is sent.
    instance.behaviour().inputBuses = {2};
    instance.setIoBusNamesChanged();
    instance.ioBusesChanged();
    EXPECT_EQ(processed(instance), Names{"RequestRestartProcessingNotification(skipFades: false)"});
}

TEST_F(PluginParametersTest, aRestartSuspendsProcessingAndAListChangeDropsTheQueuedUpdates)
{
    TestFormatInstance& instance = finished(threeParameters());
    // The sink has to be in place before tracing is switched on, and tracing is switched off again
    // before the lines are compared, so the list holds the lines of these steps alone.
    TraceSink trace;
    mHost->setTrace(true);
    instance.pluginBeginEditParameter(0, 3);
    instance.pluginChangedNormalizedValue(0, 3, 0.1);
    instance.parameterListChanged();
    instance.setIoBusNamesChanged();
    // The queued update for parameter 3 is dropped because the list it refers to is about to be
    // replaced. The begin stays in the queue, ahead of the restart request.
    EXPECT_EQ(typesOf(processed(instance)),
              (Names{"BeginOrEndEditParameterNotification", "RequestRestartProcessingNotification"}));
    instance.parameterValuesChanged();
    instance.setLatencyChanged();
    instance.requestRestartProcessing(false);
    // While a restart is cued, processing does nothing and leaves the flags up. It does not write
    // a trace line either; the third line comes from the repeated restart request.
    EXPECT_TRUE(processed(instance).empty()) << "the flags wait for the restart";
    mHost->setTrace(false);
    EXPECT_EQ(trace.lines(),
              (Names{"PluginHost: Processing plugin state changes: param-values param-list io-bus-names",
                     "PluginHost: Requesting restart of audio processing",
                     "PluginHost: Requesting restart of audio processing, yet one is already cued -> do nothing"}));

    bool parametersChanged = false;
    // The restart consumes the flags for parameters and latency and reports through the out
    // parameter that the parameters changed. It also makes the list valid again.
    instance.readyToRestartProcessing(parametersChanged);
    EXPECT_TRUE(parametersChanged);
    EXPECT_FALSE(instance.isRestartRequested());
    EXPECT_FALSE(instance.isParameterListChanged());
    EXPECT_FALSE(instance.isLatencyChanged());
    EXPECT_TRUE(instance.isIoBusNamesChanged()) << "cleared only with the buses";
    EXPECT_TRUE(instance.isParameterListValid());
    // The name flag outlived the restart. Processing it now compares the names, finds no
    // difference and clears the flag without sending anything.
    EXPECT_TRUE(processed(instance).empty()) << "no bus got a new name";
    EXPECT_FALSE(instance.isIoBusNamesChanged());
}

TEST_F(PluginParametersTest, aRestartReactivatesTakesANewSnapshotAndKeepsFlagsRaisedMeanwhile)
{
    TestPluginBehaviour behaviour = threeParameters();
    TestFormatInstance& instance = finished(behaviour);
    PluginIOState* const before = instance.getIOState();
    instance.behaviour().outputBuses = {2, 2};
    instance.behaviour().latency = 64;
    // The plug-in announces again while it is being re-activated.
    instance.behaviour().onActivate = [](TestFormatInstance& plugin) { plugin.setIoBusActiveStateChanged(); };
    instance.ioBusesChanged();
    EXPECT_EQ(processed(instance), Names{"RequestRestartProcessingNotification(skipFades: false)"});
    instance.clearJournal();
    // Starts as true so that the check below proves the call writes the out parameter in the
    // negative case too.
    bool parametersChanged = true;
    instance.readyToRestartProcessing(parametersChanged);
    EXPECT_FALSE(parametersChanged);
    // The order is part of the contract: buses and latency are read only after the plug-in is
    // active again, since it may settle them while activating, and the audio context is created
    // last, from the layout just read.
    EXPECT_EQ(instance.calls(), (Names{"deactivate", "activate", "reactivate", "getAudioInputBuses",
                                       "getAudioOutputBuses", "getLatency", "createNativeAudioContext"}));
    EXPECT_NE(instance.getIOState(), before);
    EXPECT_EQ(instance.getIOState()->getOutputBuses().size(), 2u);
    EXPECT_EQ(instance.getIOState()->getLatency(), 64);
    EXPECT_EQ(instance.getAudioContext(), instance.getIOState()->getAudioContext());
    EXPECT_FALSE(instance.isIoBusesChanged());
    // Flags have to be cleared before the plug-in is re-activated. If they were cleared
    // afterwards, the announcement made inside activate would be lost and the new state never
    // picked up.
    EXPECT_TRUE(instance.isIoBusActiveStateChanged()) << "raised during the restart";
    EXPECT_EQ(processed(instance), Names{"RequestRestartProcessingNotification(skipFades: false)"});
}

TEST_F(PluginParametersTest, aRestartOfAProcessingInstanceStopsItBeforeDeactivating)
{
    TestFormatInstance& instance = finished(threeParameters());
    instance.startProcessingFromAudioThread();
    ASSERT_EQ(instance.getState(), PluginInstance::STATE_PROCESSING);
    instance.clearJournal();
    bool parametersChanged = false;
    instance.readyToRestartProcessing(parametersChanged);
    Names const calls = instance.calls();
    ASSERT_GE(calls.size(), 2u);
    // A processing instance is stopped first, then deactivated. The restart ends in the active
    // state, not in processing; going on to process is a separate step.
    EXPECT_EQ((Names{calls[0], calls[1]}), (Names{"stopProcessing", "deactivate"}));
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_ACTIVE);
}

TEST_F(PluginParametersTest, tenUnchangedRestartsWithinFiveSecondsSwitchTheAnnouncementsOff)
{
    struct Case {
        int64_t spacing; // milliseconds between restarts
        bool trips;
    };
    int32_t id = 1;
    // Ten restarts have nine gaps between them. With 667 ms they span 6003 ms, outside the window;
    // with 0 ms they all fall on the same instant, which still counts as inside. Every case gets a
    // new instance, so no count carries over.
    for (Case const c : {Case{555, true}, Case{556, false}, Case{0, true}, Case{667, false}}) {
        // 9 spaces of 555 ms make 4995 ms, of 556 ms 5004 ms.
        TestFormatInstance& instance = finished(threeParameters(), id++);
        int64_t now = 1000000;
        for (int restart = 0; restart < 10; ++restart) {
            // The clock is set by hand before each restart, so the result does not depend on how
            // fast the test runs.
            instance.setWallClockMillis(now);
            bool parametersChanged = false;
            instance.readyToRestartProcessing(parametersChanged);
            now += c.spacing;
        }
        Names const printed = sent();
        if (c.trips) {
            EXPECT_EQ(printed, Names{"PluginMisbehavingNotification(reason: \"" + UNCHANGED_RESTARTS + "\")"});
            EXPECT_TRUE(instance.isIgnoringIoAndLatencyChanges());
            // Once tripped, both announcements are ignored and no restart is requested. That
            // breaks the loop in which a plug-in answers each restart with another announcement.
            instance.ioBusesChanged();
            instance.latencyChanged();
            EXPECT_TRUE(processed(instance).empty());
        } else {
            EXPECT_TRUE(printed.empty()) << c.spacing;
            EXPECT_FALSE(instance.isIgnoringIoAndLatencyChanges());
        }
    }

    // A restart that changes the layout starts the count again; one with new
    // parameters does not count.
    TestFormatInstance& instance = finished(threeParameters(), id++);
    // The clock stands still from here on, so the time window is always met and the count alone
    // decides.
    instance.setWallClockMillis(1000);
    bool parametersChanged = false;
    for (int restart = 0; restart < 9; ++restart) {
        instance.readyToRestartProcessing(parametersChanged);
    }
    // Nine unchanged restarts are already counted. If this one, which brings new parameter values,
    // counted as well, it would be the tenth and trip the limit.
    instance.parameterValuesChanged();
    instance.readyToRestartProcessing(parametersChanged);
    // The new latency makes the next restart a real change and sets the count back to zero. Were
    // that restart itself counted as one, the nine that follow would reach ten and the queue would
    // not be empty.
    instance.behaviour().latency = 32;
    instance.readyToRestartProcessing(parametersChanged);
    for (int restart = 0; restart < 9; ++restart) {
        instance.readyToRestartProcessing(parametersChanged);
    }
    EXPECT_TRUE(sent().empty());
    instance.readyToRestartProcessing(parametersChanged);
    EXPECT_EQ(typesOf(sent()), Names{"PluginMisbehavingNotification"});
}

TEST_F(PluginParametersTest, theRealtimeModeIsAppliedAtOnceWhenInactiveAndByARestartOtherwise)
{
    TestFormatInstance& instance = finished(threeParameters());
    ASSERT_EQ(instance.getState(), PluginInstance::STATE_ACTIVE);
    // The requested mode is already the applied one, so the engine gets its confirmation at once,
    // without a restart, and no change is recorded.
    instance.setRealtime(false);
    EXPECT_EQ(sent(), Names{"PluginRealtimeAppliedNotification()"});
    EXPECT_FALSE(instance.takeRealtimeChanged());

    // The mode now differs and the instance is active, so the change waits for a restart. This
    // request sets skipFades to true, unlike the restarts for bus, latency or parameter list
    // changes.
    instance.setRealtime(true);
    EXPECT_EQ(sent(), Names{"RequestRestartProcessingNotification(skipFades: true)"});
    EXPECT_FALSE(instance.isAppliedRealtime());
    bool parametersChanged = false;
    instance.readyToRestartProcessing(parametersChanged);
    EXPECT_TRUE(instance.isAppliedRealtime());
    EXPECT_TRUE(instance.getIOState()->isRealtime());
    // Taking the mark clears it, so a change is reported once; the second call returns false.
    EXPECT_TRUE(instance.takeRealtimeChanged());
    EXPECT_FALSE(instance.takeRealtimeChanged());

    // With no active processing to interrupt, the mode is applied directly and nothing is sent.
    // The mark is still set, as the engine has yet to hear of the change.
    instance.deactivate();
    instance.setRealtime(false);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(instance.isAppliedRealtime());
    EXPECT_TRUE(instance.takeRealtimeChanged()) << "the next restart reply reports it";

    // Before creation finished nothing can be asked: the processing step must not
    // wait for a restart the engine never heard of.
    TestFormatInstance& early = created("test.plain", 2);
    early.activate();
    early.setRealtime(true);
    EXPECT_FALSE(early.isRestartRequested());
    EXPECT_TRUE(early.isPendingRealtime());
}

// --- The instance state snapshot -------------------------------------------------------------------

TEST_F(PluginParametersTest, theSnapshotListsEveryParameterTheUndoRedoIdsOnceAndThePrograms)
{
    TestPluginBehaviour empty;
    TestFormatInstance& bare = finished(empty);
    EXPECT_EQ(writtenBytes([&](base::core::OutputStream& out) { snapshotOf(bare)->writeTo(out); }).size(), 17u);

    TestPluginBehaviour behaviour = threeParameters();
    behaviour.programs = {"One", "Two"};
    TestFormatInstance& instance = finished(behaviour, 2);
    instance.parameterValuesChanged(); // undo-redo ids are kept while a refresh is pending
    // The plug-in's own value is 0.5, so finding 0.125 in the snapshot shows that values come from
    // the cache.
    instance.setCachedParameterValue(5, 0.125);
    instance.updateParameterDueToUndoOrRedo(9, 0.5);
    instance.updateParameterDueToUndoOrRedo(44, 0.5); // names no parameter
    SmartPtr<PluginInstanceState> const state = snapshotOf(instance);
    ASSERT_EQ(state->getParameterStates().size(), 3u);
    EXPECT_EQ(state->getParameterStates()[1]->getValue(), 0.125);
    EXPECT_EQ(state->getParameterStates()[0]->getValueText().getStdString(), "now 0.25");
    // The id 9 is turned into its list index, 2. The id 44 has no list index and is left out.
    EXPECT_EQ(state->getUndoRedoParameterIndices(), std::vector<int32_t>{2});
    ASSERT_EQ(state->getPrograms().size(), 2u);
    EXPECT_EQ(state->getPrograms()[1]->getName().getStdString(), "Two");
    EXPECT_TRUE(instance.getUndoRedoParameterIds().empty()) << "unknown ids are dropped too";
    // The first snapshot took the ids with it, so an undo or redo is passed on in one snapshot
    // only.
    EXPECT_TRUE(snapshotOf(instance)->getUndoRedoParameterIndices().empty());
    EXPECT_FALSE(instance.isHostChangeInProgress());
}

TEST_F(PluginParametersTest, aSnapshotInsideAHostChangeLeavesItInProgressAlsoWhenThePluginThrows)
{
    TestPluginBehaviour behaviour = threeParameters();
    TestFormatInstance& instance = finished(behaviour);
    instance.beginHostChange();
    // A snapshot must leave the host change state as it found it. If it simply switched the state
    // off at the end, the caller's own host change would finish too early and gestures would reach
    // the engine again.
    snapshotOf(instance);
    EXPECT_TRUE(instance.isHostChangeInProgress());
    instance.endHostChange();

    // The exception leaves the snapshot half built. Outside a host change the state must be off
    // again afterwards, and inside one it must still be on; both are checked, since restoring a
    // fixed value would get one of them wrong.
    instance.behaviour().throwFrom = "getParameterValueText";
    EXPECT_THROW(snapshotOf(instance), PluginException);
    EXPECT_FALSE(instance.isHostChangeInProgress());
    instance.beginHostChange();
    EXPECT_THROW(snapshotOf(instance), PluginException);
    EXPECT_TRUE(instance.isHostChangeInProgress());
    instance.endHostChange();
    instance.behaviour().throwFrom.clear();
}

// --- Parameter requests ---------------------------------------------------------------------------------

TEST_F(PluginParametersTest, theIndicationColoursTravelRedBlueGreenAndPrintRedGreenBlue)
{
    PluginHostRequest::registerAll();
    SmartPtr<SetParameterMappingIndicationRequest> mapping(new SetParameterMappingIndicationRequest());
    mapping->setPluginInstanceId(4);
    mapping->setParamId(0xFFFFFFFFu);
    mapping->setIndication(true, 10, 20, 30, String("L"), String("D"));
    // The setter takes red, green and blue as 10, 20 and 30, the wire carries 10, 30, 20, and the
    // printed form goes back to 10, 20, 30. Three different values make any swap show. The
    // parameter id 0xFFFFFFFF travels as the signed value -1 and prints unsigned.
    std::vector<uint8_t> const form = WireBytes()
                                          .int32(4)
                                          .int32(-1)
                                          .boolean(true)
                                          .int16(10)
                                          .int16(30)
                                          .int16(20)
                                          .text("L")
                                          .text("D")
                                          .bytes;
    EXPECT_EQ(writtenBytes([&](base::core::OutputStream& out) { mapping->writeTo(out); }), form);
    EXPECT_EQ(mapping->asString().getStdString(),
              "SetParameterMappingIndicationRequest(pluginInstanceId: 4 0x00000004, paramId: 4294967295 0xFFFFFFFF, "
              "isMapped: true, red: 10 0x0000000A, green: 20 0x00000014, blue: 30 0x0000001E, label: \"L\", "
              "description: \"D\")");

    // A component read as int16 300 keeps its low 8 bits.
    SmartPtr<SetParameterAutomationIndicationRequest> automation(new SetParameterAutomationIndicationRequest());
    readWhole(WireBytes().int32(4).int32(7).int32(2).int16(300).int16(1).int16(-1).bytes, [&](auto& in) {
        automation->readFrom(in);
        return 0;
    });
    // 300 is 0x012C, whose low byte 0x2C is 44. The last component, -1, has the low byte 0xFF and
    // gives 255, and the 1 in the middle is blue, as the wire order demands.
    EXPECT_EQ(automation->getRed(), 44);
    EXPECT_EQ(automation->getBlue(), 1);
    EXPECT_EQ(automation->getGreen(), 255);
    EXPECT_EQ(automation->getAutomationState(), 2);
}

TEST_F(PluginParametersTest, theComputeRequestsAnswerWithTheTextTheValueOrAnError)
{
    TestPluginBehaviour behaviour = threeParameters();
    TestFormatInstance& instance = finished(behaviour);
    auto text = [&](uint32_t id, double value) {
        SmartPtr<ComputeParameterTextFromNormalizedValueRequest> request(
            new ComputeParameterTextFromNormalizedValueRequest());
        request->setParamId(id);
        request->setNormalizedValue(value);
        run(request);
        return sent();
    };
    instance.clearJournal();
    // A negative value asks for the text of the current value, hence "now 0.5", and the journal
    // shows the call that takes no value.
    EXPECT_EQ(text(5, -1.0), Names{"ComputeParameterTextFromNormalizedValueReply(instanceId: 1 0x00000001, "
                                   "pluginParamIndex: 1 0x00000001, paramIndex: 1 0x00000001, paramId: 5 0x00000005, "
                                   "text: \"now 0.5\") to request ComputeParameterTextFromNormalizedValueRequest("
                                   "pluginInstanceId: 1 0x00000001, paramId: 5 0x00000005, normalizedValue: -1.0)"});
    EXPECT_EQ(instance.callsNamed("getParameterValueText").size(), 1u);
    // NaN is not negative, since every ordered comparison with it is false, so it does not mean
    // "current" and goes to the plug-in as a value to format.
    Names const nan = text(5, NaN);
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_NE(nan[0].find("text: \"nan"), std::string::npos) << nan[0];
    EXPECT_EQ(instance.callsNamed("getParameterValueTextForValue").size(), 1u);
    Names const invalid = text(0xFFFFFFFFu, 0.5);
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_NE(invalid[0].find("\"Invalid parameter id 4294967295\""), std::string::npos) << invalid[0];

    // A format that uses the plug-in's index as the id: the index selects, compared
    // unsigned against the indexed range.
    TestPluginBehaviour byIndex = threeParameters();
    // The number in the request is now a plug-in index: 2 selects the third parameter, and the
    // reply still carries its real id, 9.
    byIndex.usesParameterIndexAsId = true;
    finished(byIndex, 2);
    auto textOf2 = [&](uint32_t index) {
        SmartPtr<ComputeParameterTextFromNormalizedValueRequest> request(
            new ComputeParameterTextFromNormalizedValueRequest());
        request->setParamId(index);
        request->setNormalizedValue(0.5);
        run(request, 2);
        Names const printed = sent();
        // Guards the access to printed[0]: with no reply, or more than one, the marker text comes
        // back and the caller's search fails with a readable message.
        return printed.size() == 1 ? printed[0] : std::string("not one reply");
    };
    EXPECT_NE(textOf2(2).find("pluginParamIndex: 2 0x00000002, paramIndex: 2 0x00000002, paramId: 9 0x00000009, "
                              "text: \"0.5\""),
              std::string::npos)
        << textOf2(2);
    // 3 is the first index past the end. 0x80000000 would be negative as a signed 32-bit number
    // and so pass a check for "less than 3"; compared unsigned it is refused.
    for (uint32_t index : {3u, 0x80000000u}) {
        EXPECT_NE(textOf2(index).find("\"Invalid parameter id " + std::to_string(index) + "\""), std::string::npos)
            << index;
    }

    auto value = [&](std::string const& text) {
        SmartPtr<ComputeParameterNormalizedValueFromTextRequest> request(
            new ComputeParameterNormalizedValueFromTextRequest());
        request->setParamId(9);
        request->setValue(String(text.c_str()));
        run(request);
        return sent();
    };
    // The text "0.375" is parsed by the plug-in and comes back as a number. Searching with rfind
    // from position 0 tests for a prefix, so the printed request after the reply is not compared.
    Names const read = value("0.375");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].rfind("ComputeParameterNormalizedValueFromTextReply(instanceId: 1 0x00000001, pluginParamIndex: "
                            "2 0x00000002, paramIndex: 2 0x00000002, paramId: 9 0x00000009, normalizedValue: 0.375)",
                            0),
              0u)
        << read[0];
    // From here on the plug-in throws while parsing. The request has to turn that into an error
    // reply carrying the plug-in's message and must not send a value reply as well.
    instance.behaviour().textParsingThrows = true;
    Names const refused = value("loud");
    ASSERT_EQ(refused.size(), 1u) << "one error reply and no value reply";
    EXPECT_NE(refused[0].find("\"Could not parse normalized value from text: Test plug-in cannot read \"loud\"\")"),
              std::string::npos)
        << refused[0];
}

TEST_F(PluginParametersTest, modulationEditsAndProgramsReachTheInstance)
{
    TestPluginBehaviour behaviour = threeParameters();
    behaviour.programs = {"One", "Two"};
    TestFormatInstance& instance = finished(behaviour);

    SmartPtr<ParameterIsModulatedRequest> modulated(new ParameterIsModulatedRequest());
    modulated->setParamId(5);
    modulated->setValue(0.9);
    run(modulated);
    // The same request object is sent again with another id. An unknown parameter is ignored, so
    // it does not end up in the modulated set.
    modulated->setParamId(77); // names no parameter
    run(modulated);
    EXPECT_TRUE(instance.isParameterModulated(5));
    EXPECT_FALSE(instance.isParameterModulated(77));
    EXPECT_EQ(instance.getCachedParameterValue(5), 0.9);

    // A values-changed report reads only the modulated parameters again.
    instance.clearJournal();
    // The read happens during the announcement itself, before any processing. Only parameter 5 is
    // modulated, hence one call, and the plug-in's 0.5 replaces the 0.9 that the modulation had
    // put into the cache.
    instance.parameterValuesChanged();
    EXPECT_EQ(instance.callsNamed("getParameterValue").size(), 1u);
    EXPECT_EQ(instance.getCachedParameterValue(5), 0.5);
    // Clears the raised flag and empties the queue, so that the check for silence further down
    // covers only the requests that follow.
    processed(instance);

    SmartPtr<ParameterIsNoLongerModulatedRequest> unmodulated(new ParameterIsNoLongerModulatedRequest());
    unmodulated->setParamId(5);
    run(unmodulated);
    run(unmodulated); // no longer modulated: nothing changes
    EXPECT_FALSE(instance.isParameterModulated(5));

    SmartPtr<ParameterAdjustedFromApplicationRequest> adjusted(new ParameterAdjustedFromApplicationRequest());
    adjusted->setParamId(123456);
    // The first of the two values is the one that ends up in the cache. Unlike modulation, this
    // request does not check that the id names a parameter.
    adjusted->setValues(0.625, 0.5);
    run(adjusted);
    EXPECT_EQ(instance.getCachedParameterValue(123456), 0.625) << "any id is cached";

    SmartPtr<BeginOrEndTouchParameterFromApplicationRequest> touch(new BeginOrEndTouchParameterFromApplicationRequest());
    touch->setIsBegin(true);
    run(touch);

    SmartPtr<SetCurrentProgramRequest> program(new SetCurrentProgramRequest());
    // The behaviour has two programs, yet index 7 is stored as it is; the instance does no range
    // check of its own.
    program->setProgramIndex(7); // out of range: the format's business
    run(program);
    EXPECT_EQ(instance.getCurrentProgramIndex(), 7);
    // None of the requests since the last processing sends a reply or a notification: the engine
    // started these changes and needs no echo.
    EXPECT_TRUE(sent().empty());

    instance.suggestRemoteControlsPage(3);
    EXPECT_EQ(typesOf(sent()), Names{"SuggestRemoteControlsPageNotification"});
}
