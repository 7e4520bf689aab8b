// The creation request and the realtime, restart and channel requests, run by a host
// of this process on the real engine connection and read back as the engine reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/messages/replies/ReadyToRestartProcessingReply.h"
#include "plugin/messages/requests/CreatePluginInstanceRequest.h"
#include "plugin/messages/requests/SetAudioInputBusActiveStateRequest.h"
#include "support/RemoteHostFixture.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using namespace EngineRequestType;

// Gives null when the response has no reply or one of another class, so a caller that is not sure
// of the kind checks the pointer first.
CreatePluginInstanceReply const* createReplyOf(TestEngine::Response const& response)
{
    return dynamic_cast<CreatePluginInstanceReply const*>(response.reply.get());
}

// Keeps the batch order and skips the replies. An expectation on the result therefore also fails
// when an additional notification turns up.
std::vector<std::string> notificationsOf(TestEngine::Batch const& batch)
{
    std::vector<std::string> printed;
    for (TestEngine::Response const& response : batch) {
        if (response.notification) {
            printed.push_back(response.printed);
        }
    }
    return printed;
}

// compare looks at no more characters than the text has, so a text shorter than the prefix is
// simply unequal and nothing is thrown.
bool startsWith(std::string const& text, std::string const& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

using CreateRequestTest = RemoteHostTest;

} // namespace

TEST(CreatePluginInstanceRequestFormTest, printsInItsOwnOrderAndCarriesAllFifteenFields)
{
    CreatePluginInstanceRequest request;
    request._pluginInstanceId = 9;
    request._pluginApiType = 2;
    request._pluginLocation = "/p.clap";
    request._pluginId = "id";
    request._presetName = "preset";
    request._undoHistoryFilePath = "undo";
    // The largest uint32 shows that the id stays unsigned: it prints as 4294967295 and 0xFFFFFFFF,
    // not as -1.
    request._undoStateId = 4294967295u;
    request._isUndoStateMoreRecentThanSavedState = true;
    request._sampleRate = 48000;
    request._maxBlockSize = 512;
    request._realtime = true;
    request._adapterValue = 3;
    request._adapterText1 = "a";
    request._adapterText2 = "b";
    request._audioThreadIndex = 1;
    // Six of the fifteen fields are printed, and the preset name stands before the plug-in id.
    EXPECT_EQ(request.asString().getStdString(),
              "CreatePluginInstanceRequest(pluginLocation: \"/p.clap\", presetName: \"preset\", pluginId: \"id\", "
              "undoHistoryFilePath: \"undo\", undoStateId: 4294967295 0xFFFFFFFF, isUndoStateMoreRecentThanSavedState: true)");

    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, base::core::EndianMode::LittleEndian);
    request.writeTo(out);
    out.flush();
    // int32, byte, four strings, uint32, bool, two int32, bool, int32, two strings, int32.
    EXPECT_EQ(bytes.size(), 4u + 1 + (4 + 7) + (4 + 2) + (4 + 6) + (4 + 4) + 4 + 1 + 4 + 4 + 1 + 4 + 5 + 5 + 4);
    CreatePluginInstanceRequest read;
    base::core::VectorInputStream in(&bytes, nullptr, base::core::EndianMode::LittleEndian);
    read.readFrom(in);
    EXPECT_EQ(read.asString(), request.asString());
    // These fields are not part of the printed form, so the equal strings above say nothing about
    // them.
    EXPECT_EQ(read._pluginInstanceId, 9);
    EXPECT_EQ(read._sampleRate, 48000);
    EXPECT_EQ(read._maxBlockSize, 512);
    EXPECT_EQ(read._adapterText2, String("b"));
    EXPECT_EQ(read._audioThreadIndex, 1);
}

namespace {

// The calls the requests made: the main loop's idle ticks come with time, however slowly
// a loaded machine runs the test, and are left out.
std::vector<std::string> withoutIdleTicks(std::vector<std::string> calls)
{
    // std::remove only moves the kept calls to the front, in their old order; erase then cuts off
    // the rest. The vector is a copy, so the journal of the instance stays as it was.
    calls.erase(std::remove(calls.begin(), calls.end(), "onMainThreadIdle"), calls.end());
    return calls;
}

} // namespace

TEST_F(CreateRequestTest, theReplyComesFirstAndTheInitialNotificationsFollowInOneBatch)
{
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {2};
    behaviour.outputBuses = {2};
    behaviour.latency = 64;
    TestPluginBehaviour::Parameter gain;
    gain.id = 7;
    gain.name = "Gain";
    behaviour.parameters = {gain};
    // The behaviour is registered under the id that the request names below, so this must happen
    // before the request is sent.
    TestFormat::define("test.create.stereo", behaviour);
    TestEngine::Batch batch;
    // Descriptor 1 is standard output. The messages of the host are collected there and searched
    // after the run.
    std::string const log = captureFd(1, [&] {
        drive([&] {
            CreateArguments arguments;
            arguments.pluginId = "test.create.stereo";
            sendCreate(mEngine, arguments);
            batch = next();
        });
    });

    // The reply alone would be one entry; the second proves that at least one notification came in
    // the same batch. The check also guards the indexing below.
    ASSERT_GE(batch.size(), 2u);
    ASSERT_FALSE(batch[0].notification);
    EXPECT_TRUE(batch[0].success) << batch[0].errorMessage;
    CreatePluginInstanceReply const* reply = createReplyOf(batch[0]);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->getInstanceId(), 1);
    // The 64 comes from the behaviour defined above. It is seen again in the I/O state, so both
    // places must agree.
    EXPECT_EQ(reply->getPluginLatency(), 64);
    EXPECT_FALSE(reply->hasGUI());
    EXPECT_EQ(reply->asString().getStdString(), "CreatePluginInstanceReply(instanceId: 1 0x00000001, hasGUI: false, pluginLatency: 64 0x00000040)");
    // One parameter was defined, so the state in the reply holds exactly one.
    ASSERT_EQ(reply->getInstanceState()->getParameterStates().size(), 1u);
    EXPECT_FALSE(reply->getInstanceState()->isUndoRestoreInProgress());
    ASSERT_EQ(reply->getIOState()->getInputBuses().size(), 1u);
    EXPECT_EQ(reply->getIOState()->getLatency(), 64);
    // Starts at 1 to pass over the reply. Everything after it must be a notification for the new
    // instance.
    for (std::size_t i = 1; i < batch.size(); ++i) {
        EXPECT_TRUE(batch[i].notification);
        EXPECT_EQ(batch[i].instanceId, 1);
    }
    // Nothing of its own: no preset, no audio thread.
    EXPECT_EQ(log.find("Loading initial plugin state"), std::string::npos);
    EXPECT_EQ(log.find("Starting new audio thread"), std::string::npos);
    ASSERT_NE(instance(1), nullptr);
    EXPECT_TRUE(instance(1)->isCreationFinished());
    EXPECT_TRUE(instance(1)->isAppliedRealtime());

    // On the wire the id, the latency and the editor flag come in that order.
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, base::core::EndianMode::LittleEndian);
    CreatePluginInstanceReply(*instance(1)).writeTo(out);
    out.flush();
    // Nine bytes are the two int32 values and the flag. Without this check the range below could
    // run past the end of a shorter vector.
    ASSERT_GE(bytes.size(), 9u);
    // Little-endian: 1, 0, 0, 0 is the instance id, 64, 0, 0, 0 the latency, and the last 0 says
    // that there is no editor. The printed form has the latency last instead.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9), (std::vector<uint8_t>{1, 0, 0, 0, 64, 0, 0, 0, 0}));
}

TEST_F(CreateRequestTest, failuresAnswerWithTheirContextAndLeaveNoInstance)
{
    std::string const presetPath = testBinaryDirectory() + "/create-test-preset.bin";
    // The temporary stream is destroyed at the end of the statement, which closes the file, so its
    // content is on disk before any request names it.
    std::ofstream(presetPath) << "x";
    struct Case {
        char const* name;
        std::function<void(CreateArguments&)> change;
        std::string expected;
    };
    // Each case changes one thing, or the few that belong together, in otherwise default
    // arguments. The expected text starts with the step that failed, followed by the cause.
    std::vector<Case> const cases{
        {"format", [](CreateArguments& a) { a.apiType = 3; }, "Could not create plugin instance: Unknown plugin API type: 3"},
        {"no plug-in", [](CreateArguments& a) { a.location = "/nonexistent/x.clap"; }, "Could not create plugin instance: Failed to load CLAP plug-in /nonexistent/x.clap"},
        {"preset", [&](CreateArguments& a) { a.pluginId = "test.throws-preset"; a.preset = presetPath; },
         "Could not load initial plug-in state: Test plug-in failed in loadPresetFile"},
        {"activate", [](CreateArguments& a) { a.pluginId = "test.throws-activate"; },
         "Could not activate plug-in: Test plug-in failed in activate"},
        {"thread index", [](CreateArguments& a) { a.audioThreadIndex = 2; },
         "Could not create plugin instance: Invalid audio thread index: 2"},
        {"negative thread index", [](CreateArguments& a) { a.audioThreadIndex = -2; },
         "Could not create plugin instance: Invalid audio thread index: -2"},
        {"sample rate", [](CreateArguments& a) { a.sampleRate = 0; }, "Could not create plugin instance: Invalid sample rate: 0"},
        {"block size", [](CreateArguments& a) { a.maxBlockSize = 1025; },
         "Could not create plugin instance: Invalid maximum block size: 1025"},
        {"negative id", [](CreateArguments& a) { a.instanceId = -3; }, "Could not create plugin instance: Invalid plug-in object id: -3"},
    };
    std::string log = captureFd(1, [&] {
        drive([&] {
            int32_t requestId = 1;
            for (Case const& c : cases) {
                CreateArguments arguments;
                // Every case gets a request id of its own, 1 to 9, well away from the 100 and 101
                // used further down.
                arguments.requestId = requestId++;
                c.change(arguments);
                sendCreate(mEngine, arguments);
                TestEngine::Batch batch = next();
                // A failed creation gives the error reply and no notifications. An ASSERT leaves
                // only the enclosing lambda, so the checks after captureFd still run.
                ASSERT_EQ(batch.size(), 1u) << c.name;
                EXPECT_FALSE(batch[0].success) << c.name;
                // Only the beginning is compared, because the message may go on after the expected
                // part.
                EXPECT_TRUE(startsWith(batch[0].errorMessage, c.expected)) << c.name << ": " << batch[0].errorMessage;
                // The case with id -3 has no valid id to look up, so it asks for instance 1
                // instead.
                EXPECT_EQ(instance(arguments.instanceId > 0 ? arguments.instanceId : 1), nullptr) << c.name;
            }
            // A later request for the id of a destroyed instance finds none.
            RequestBatchBytes channel;
            // All the failed creations are over by now, so id 1 belongs to nobody. The request has
            // no reply, and its only trace is the log line checked at the end.
            channel.request(SET_CHANNEL_NAME).int32(1).string("Bass");
            CreateArguments live;
            live.requestId = 100;
            live.instanceId = 2;
            // Written ahead of the creation, so the answer to the creation shows that the host has
            // got past this request.
            mEngine.write(channel.bytes(), false);
            ASSERT_TRUE(create(live));
            // A live id is refused and the live instance stays.
            live.requestId = 101;
            // The same arguments go out again with only the request id changed, so the instance id
            // 2 is what gets refused.
            sendCreate(mEngine, live);
            TestEngine::Batch refused = next();
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].errorMessage, "Could not create plugin instance: Plug-in instance id already in use: 2");
            EXPECT_NE(instance(2), nullptr);
        });
    });
    EXPECT_NE(log.find("No plugin instance found with id 1"), std::string::npos);
    // The preset case logs its path before the plug-in throws, so the line is there although the
    // creation failed.
    EXPECT_NE(log.find("PluginHost: Loading initial plugin state: " + presetPath), std::string::npos);
    std::remove(presetPath.c_str());
}

TEST_F(CreateRequestTest, twoInstancesLoadTheLibraryOnceAndAnUndoFileStillLoadsThePreset)
{
    std::string const presetPath = testBinaryDirectory() + "/create-test-preset-2.bin";
    std::ofstream(presetPath) << "x";
    std::string const undoPath = testBinaryDirectory() + "/create-test.undo";
    // A file left by an earlier run could bring its own history. The test needs a new one, in
    // which the requested state cannot exist.
    std::remove(undoPath.c_str());
    // The counter belongs to the plug-in API object and not to this test, so only its growth is
    // compared.
    int const loadsBefore = TestPluginApi::get(PluginApi::CLAP).mLoadCount.load();
    TestEngine::Batch second;
    std::string const log = captureFd(1, [&] {
        drive([&] {
            CreateArguments first;
            EXPECT_TRUE(create(first));
            CreateArguments recovering;
            recovering.requestId = 2;
            recovering.instanceId = 2;
            recovering.preset = presetPath;
            recovering.undoFile = undoPath;
            // An id that a new history does not contain, which makes the recovery fail and the
            // preset take over.
            recovering.undoState = 4294967295u;
            recovering.recover = true;
            sendCreate(mEngine, recovering);
            second = next();
        });
    });
    // Two instances but one load: the second creation uses the library that the first one loaded.
    EXPECT_EQ(TestPluginApi::get(PluginApi::CLAP).mLoadCount.load(), loadsBefore + 1);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(second[0].success) << second[0].errorMessage;
    // A new history has no such state: it cannot be recovered, so the preset is loaded.
    EXPECT_NE(log.find("Plug-in state could not be recovered from undo history: State not found with id 4294967295"),
              std::string::npos);
    EXPECT_NE(log.find("PluginHost: Loading initial plugin state: " + presetPath), std::string::npos);
    // The failed recovery must not leave the instance marked as still restoring.
    EXPECT_FALSE(createReplyOf(second[0])->getInstanceState()->isUndoRestoreInProgress());
    std::vector<std::string> calls = instance(2)->calls();
    auto const preset = std::find(calls.begin(), calls.end(), "loadPresetFile");
    auto const activate = std::find(calls.begin(), calls.end(), "activate");
    // Iterators into one vector compare by position, so the preset must be loaded before the
    // activation. If loadPresetFile were missing, find would give end() and the check would fail.
    EXPECT_LT(preset, activate);
    std::remove(presetPath.c_str());
    std::remove(undoPath.c_str());
}

TEST_F(CreateRequestTest, channelValuesReachTheInstanceOnlyWhenTheyChange)
{
    drive([&] {
        sendCreate(mEngine, CreateArguments());
        next();
        // Drops the calls made during creation, so the journal compared below starts with this
        // batch.
        instance(1)->clearJournal();
        // The first eight requests carry the values that the instance already has after creation,
        // so none of them may reach the plug-in.
        RequestBatchBytes defaults;
        defaults.request(SET_CHANNEL_COLOR).int32(1).int32(-1);
        defaults.request(SET_CHANNEL_INDEX).int32(1).int32(-1);
        defaults.request(SET_CHANNEL_PURPOSE).int32(1).int32(0);
        defaults.request(SET_CHANNEL_NAME).int32(1).string("");
        defaults.request(SET_CHANNEL_ID).int32(1).string("");
        defaults.request(SET_IS_CHANNEL_SELECTED).int32(1).byte(0);
        defaults.request(SET_IS_CHANNEL_VISIBLE).int32(1).byte(0);
        defaults.request(SET_IS_CURSOR_CHANNEL).int32(1).byte(0);
        // The hardware mapping is passed on every time.
        defaults.request(UPDATE_HARDWARE_CHANNEL_MAPPING).int32(1).int32(3).int32(4);
        defaults.request(UPDATE_HARDWARE_CHANNEL_MAPPING).int32(1).int32(3).int32(4);
        // Four names give three calls: the repeated "Bass" is dropped, "Bast" differs only in its
        // last letter, and "Bast2" only by being longer.
        defaults.request(SET_CHANNEL_NAME).int32(1).string("Bass");
        defaults.request(SET_CHANNEL_NAME).int32(1).string("Bass");
        defaults.request(SET_CHANNEL_NAME).int32(1).string("Bast");
        defaults.request(SET_CHANNEL_NAME).int32(1).string("Bast2");
        defaults.request(SET_CHANNEL_COLOR).int32(1).int32(0xff00);
        // The first request changes the flag from 0 to 1 and is passed on; the second finds it
        // already set.
        defaults.request(SET_IS_CURSOR_CHANNEL).int32(1).byte(1);
        defaults.request(SET_IS_CURSOR_CHANNEL).int32(1).byte(1);
        // A ping marks the end of the batch's work.
        defaults.request(PING).int32(7);
        mEngine.write(defaults.bytes(), false);
        // Waits for the answer to the ping. Requests run in order, so all those before it have
        // been handled when the journal is read.
        next();
    });
    EXPECT_EQ(withoutIdleTicks(instance(1)->calls()),
              (std::vector<std::string>{"updateHardwareChannelMapping", "updateHardwareChannelMapping", "setChannelName",
                                        "setChannelName", "setChannelName", "setChannelColor", "setIsCursorChannel"}));
    // The stored values are those of the last request that changed them.
    EXPECT_EQ(instance(1)->getChannelName(), String("Bast2"));
    EXPECT_EQ(instance(1)->getChannelColor(), 0xff00);
}

TEST_F(CreateRequestTest, realtimeModesAndTheRestartHandshake)
{
    std::vector<TestEngine::Batch> batches;
    auto readyToRestart = [&](int32_t requestId) {
        // The reader for the reply is registered before the request is written. In the other order
        // the reply could arrive while the engine side does not yet know how to read it.
        mEngine.expectReply(requestId, [](base::core::InputStream& in) {
            return SmartPtr<PluginHostReply>(new ReadyToRestartProcessingReply(1, in));
        });
        RequestBatchBytes restart;
        restart.request(READY_TO_RESTART_PROCESSING).int32(requestId).int32(1);
        mEngine.write(restart.bytes(), false);
        // Each round adds exactly one batch, so the position in the vector is the number used in
        // the comments below.
        batches.push_back(next());
    };
    drive([&] {
        sendCreate(mEngine, CreateArguments()); // real-time
        next();
        RequestBatchBytes host;
        // This request carries a request id, 2, which its reply repeats. The one for a single
        // plug-in below carries the instance id instead and is answered by a notification.
        host.request(SET_REALTIME).int32(2).byte(1);
        mEngine.write(host.bytes(), false);
        batches.push_back(next()); // 0: the host's mode, unchanged, still answered
        RequestBatchBytes same;
        same.request(SET_PLUGIN_REALTIME).int32(1).byte(1);
        mEngine.write(same.bytes(), false);
        batches.push_back(next()); // 1: already applied
        RequestBatchBytes offline;
        // Leaving real-time mode is not applied at once. The host asks the engine for a restart,
        // and the new mode takes effect in the handshake that follows.
        offline.request(SET_PLUGIN_REALTIME).int32(1).byte(0);
        mEngine.write(offline.bytes(), false);
        batches.push_back(next()); // 2: restart asked with skipFades
        readyToRestart(3);         // 3: realtime changed
        readyToRestart(4);         // 4: not any more
    });
    // Stops here if a round is missing, since the indexes below reach up to 4.
    ASSERT_EQ(batches.size(), 5u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_TRUE(batches[0][0].success);
    EXPECT_EQ(batches[0][0].requestId, 2);
    EXPECT_EQ(notificationsOf(batches[1]), std::vector<std::string>{"PluginRealtimeAppliedNotification()"});
    EXPECT_EQ(notificationsOf(batches[2]), std::vector<std::string>{"RequestRestartProcessingNotification(skipFades: true)"});
    // Both handshakes report that processing is not real-time, but only the first one reports a
    // change: the second finds the mode already applied.
    for (int i : {3, 4}) {
        ASSERT_FALSE(batches[i].empty());
        auto const* reply = dynamic_cast<ReadyToRestartProcessingReply const*>(batches[i][0].reply.get());
        ASSERT_NE(reply, nullptr) << i;
        EXPECT_EQ(reply->getInstanceState(), nullptr) << i;
        EXPECT_EQ(reply->isRealtimeChanged(), i == 3);
        EXPECT_FALSE(reply->getIOState()->isRealtime());
    }
    EXPECT_FALSE(instance(1)->isAppliedRealtime());
    std::vector<std::string> calls = instance(1)->calls();
    // Each of the two handshakes reactivates the plug-in, also the second one, which changes no
    // mode.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reactivate"), 2);
}

TEST_F(CreateRequestTest, anInputBusRequestReachesOnlyABusOfTheLayout)
{
    std::string log = captureFd(1, [&] {
        drive([&] {
            sendCreate(mEngine, CreateArguments());
            next();
            instance(1)->clearJournal();
            RequestBatchBytes buses;
            // The indexes 1 and -1 lie just outside a layout with one input bus, on either side.
            // Only the request for bus 0 may reach the plug-in.
            buses.request(SET_AUDIO_INPUT_BUS_ACTIVE_STATE).int32(1).int32(1).byte(0);
            buses.request(SET_AUDIO_INPUT_BUS_ACTIVE_STATE).int32(1).int32(-1).byte(0);
            buses.request(SET_AUDIO_INPUT_BUS_ACTIVE_STATE).int32(1).int32(0).byte(0);
            buses.request(PING).int32(9);
            mEngine.write(buses.bytes(), false);
            // The reply to the ping comes after the three bus requests, which have no answer of
            // their own to wait for.
            next();
        });
    });
    EXPECT_EQ(withoutIdleTicks(instance(1)->calls()), std::vector<std::string>{"setAudioInputBusActive"});
    EXPECT_NE(log.find("Invalid audio input bus index 1"), std::string::npos);
    EXPECT_NE(log.find("Invalid audio input bus index -1"), std::string::npos);
}

TEST_F(CreateRequestTest, anInputBusRequestBeforeCreationFinishedIsDropped)
{
    // Created directly and not through a creation request, so nothing marks the creation as
    // finished. That is the state the request has to notice.
    SmartPtr<TestFormatInstance> unfinished = TestFormat::create(*mHost, 5, "test.stereo");
    unfinished->clearJournal();
    SetAudioInputBusActiveStateRequest request;
    request.setPluginInstanceId(5);
    // Bus 0 was accepted in the test above, so the index is no reason for the request to be
    // dropped here.
    request._audioInputBusIndex = 0;
    // Run directly on the host, without wire or engine, so its effect is complete when the call
    // returns.
    request.run(*mHost);
    EXPECT_TRUE(unfinished->calls().empty());
    // No unload request is sent in this test, so the instance is taken out of the host by hand.
    mHost->destroyPluginInstance(*unfinished);
}
