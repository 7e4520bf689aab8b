// The preset requests: their wire forms and replies, their runs on test-format
// instances and on CLAP instances of the test plug-in (whose state files they write
// and read), and a save and load through the real engine connection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/core/EndianMode.h"
#include "base/core/IOException.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/messages/replies/PresetReplies.h"
#include "plugin/messages/requests/PresetRequests.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "support/InProcessEngine.h"
#include "support/InstanceTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/WireBytes.h"
#include "support/clap/StateFileBytes.h"
#include "support/clap/TestClapJournal.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

using Lines = std::vector<std::string>;

using EngineRequestType::LOAD_PRESET;
using EngineRequestType::SAVE_PRESET;

// True when some line has the part anywhere in it, and false for no lines at all. Tests that care
// about the number or order of the answers compare sizes and line starts instead.
bool contains(Lines const& lines, std::string const& part)
{
    for (std::string const& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Test-format instances and CLAP instances of the test plug-in on a recording
// handler; runs the preset requests on them and collects what they answer.
class PresetRequestsTest : public InstanceRecordingTest {
protected:
    // The CLAP instances are destroyed through the host, so this has to run before the base class
    // takes its own things down.
    void TearDown() override
    {
        for (SmartPtr<PluginInstance> const& instance : mClapInstances) {
            mHost->destroyPluginInstance(*instance);
        }
        mClapInstances.clear();
        InstanceRecordingTest::TearDown();
    }

    // Takes a CLAP instance through its whole start: creation, activation, initialization with the
    // handler and the initial notifications. The reference returned stays valid for the test
    // because mClapInstances holds the instance.
    ClapPluginInstance& clapInstance(std::string const& id, int32_t instanceId)
    {
        SmartPtr<PluginInstance> instance =
            mHost->createPluginInstance({instanceId, PluginApi::CLAP, String(mClapPath.c_str()), String(id.c_str()),
                                         48000, 64, false, 0, String(), String()});
        // Stored before the remaining steps, so that TearDown destroys the instance even if one of
        // them throws.
        mClapInstances.push_back(instance);
        instance->activate();
        instance->finishInitialization(*mHandler);
        instance->sendInitialNotifications();
        // Drops the initial notifications, so that the next run() answers only what its own
        // request caused.
        sent();
        return *dynamic_cast<ClapPluginInstance*>(instance.get());
    }

    // Runs one request on the host and answers what the handler sent.
    template <class Request>
    Lines run(int32_t instanceId, std::string const& path)
    {
        SmartPtr<Request> request(new Request(mHandler.get()));
        request->setPluginInstanceId(instanceId);
        request->setPresetPath(String(path.c_str()));
        // Ids start at 1 and rise with each request, so no two requests of a test share one.
        request->setRequestId(++mRequestId);
        // The action has finished when this returns, which is why its answers can be collected
        // right away.
        mHost->runAction(SmartPtr<PluginHostAction>(request.get()));
        return sent();
    }

    std::vector<SmartPtr<PluginInstance>> mClapInstances;
    int32_t mRequestId = 0;
    TemporaryDirectory mDirectory;
    // Has to stay above mJournal: members are initialized in the order of their declaration, and
    // the journal is built from this path.
    std::string const mClapPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mClapPath};
};

} // namespace

TEST(PresetRequestWireTest, aPathAfterTheInstanceIdAndRepliesOfTheFramingAlone)
{
    // The registry must be filled before readRequest() below can turn a type id into a request
    // object.
    PluginHostRequest::registerAll();
    EXPECT_EQ(LoadPresetRequest::sTypeId, LOAD_PRESET);
    EXPECT_EQ(SavePresetRequest::sTypeId, SAVE_PRESET);

    SavePresetRequest save;
    save.setPluginInstanceId(3);
    save.setPresetPath(String("/p/a.clap-preset"));
    EXPECT_TRUE(save.expectsReply());
    // writeTo() covers the body alone, the instance id and the path. The type id and the request
    // id belong to the framing and are put in front further down.
    std::vector<uint8_t> const bytes = WireBytes().int32(3).text("/p/a.clap-preset").bytes;
    EXPECT_EQ(writtenBytes([&](base::core::OutputStream& out) { save.writeTo(out); }), bytes);
    EXPECT_EQ(save.asString().getStdString(),
              "SavePresetRequest(pluginInstanceId: 3 0x00000003, presetPath: \"/p/a.clap-preset\")");

    // The registry builds it from its type id, with the request id of a request that
    // expects a reply.
    std::vector<uint8_t> const framed = WireBytes().int32(LOAD_PRESET).int32(12).append(WireBytes{bytes}).bytes;
    // The body written by the save request is read here as a load request: the two share one form,
    // and only the type id tells them apart. Reading needs no handler, so a null one is enough.
    SmartPtr<PluginHostRequest> read = readWhole(framed, [](base::core::InputStream& in) {
        return PluginHostRequest::readRequest(SmartPtr<PluginHostProxyHandler>(), in);
    });
    auto* load = dynamic_cast<LoadPresetRequest*>(read.get());
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->getRequestId(), 12);
    EXPECT_EQ(load->getPluginInstanceId(), 3);
    EXPECT_EQ(load->getPresetPath().getStdString(), "/p/a.clap-preset");
    // Runs on the body without its framing, so the cuts fall into the instance id, the length of
    // the path and its characters.
    expectEveryTruncationEndsInEndOfStream(bytes, [](base::core::InputStream& in) {
        LoadPresetRequest request;
        request.readFrom(in);
        return 0;
    });

    // The engine reads no body: the reply is made from its own request.
    std::vector<uint8_t> const none;
    // The stream is empty, so the instance id and path of the reply can only come from the
    // request. The engine therefore has to keep its request until the reply has arrived.
    SmartPtr<PluginHostReply> reply =
        readWhole(none, [&](base::core::InputStream& in) { return load->readReply(in); });
    auto* loaded = dynamic_cast<LoadPresetReply*>(reply.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getPluginInstanceId(), 3);
    EXPECT_EQ(loaded->asString().getStdString(), "LoadPresetReply(presetPath: \"/p/a.clap-preset\")");
    // The writing side matches: a reply that put anything into its body would leave bytes that
    // readReply() does not consume.
    EXPECT_TRUE(writtenBytes([&](base::core::OutputStream& out) { loaded->writeTo(out); }).empty());
    SmartPtr<PluginHostReply> saved = save.readReply(*SmartPtr<base::core::InputStream>(
        new base::core::VectorInputStream(&none, nullptr, base::core::EndianMode::LittleEndian)));
    EXPECT_EQ(saved->asString().getStdString(), "SavePresetReply(presetPath: \"/p/a.clap-preset\")");
}

TEST_F(PresetRequestsTest, aSavedPresetLoadsIntoAnotherInstanceWithOneReReadAndNoValueReports)
{
    TestPluginBehaviour behaviour;
    // The two parameters start at 0.25 and 0.75. Instance 1 keeps these values and is the source
    // of the preset.
    behaviour.parameters = {{1, "A", std::nullopt, 0.25, {}}, {2, "B", std::nullopt, 0.75, {}}};
    TestFormat::define("test.presets", behaviour);
    finished("test.presets", 1);
    TestFormatInstance& target = finished("test.presets", 2);
    // Both values are moved to 0.5, which matches neither saved value, so the checks after the
    // load cannot pass by accident.
    target.setParameterValue(1, 0.5);
    target.setParameterValue(2, 0.5);

    // The directory chain is made before the plug-in writes.
    std::string const path = mDirectory.file("one/two/three/a.preset");
    // None of the three directories exists yet, so the save depends on the request making them.
    Lines const saved = run<SavePresetRequest>(1, path);
    ASSERT_EQ(saved.size(), 1u);
    // rfind() with position 0 can match only at the start of the line, so comparing with 0 tests
    // for a prefix.
    EXPECT_EQ(saved[0].rfind("SavePresetReply(presetPath: \"" + path + "\")", 0), 0u) << saved[0];
    EXPECT_EQ(readWholeFile(path), "test-preset\n1 0.25\n2 0.75\n");

    Lines const loaded = run<LoadPresetRequest>(2, path);
    EXPECT_EQ(target.getParameterValue(1), 0.25);
    EXPECT_EQ(target.getParameterValue(2), 0.75);
    EXPECT_FALSE(contains(loaded, "UpdateParameterNotification")) << "values reported while loading are dropped";
    // The re-read is processed before the reply is queued, so the engine has the new
    // values when it learns that the load is done.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].rfind("UpdateAllParametersNotification(", 0), 0u) << loaded[0];
    EXPECT_EQ(loaded[1].rfind("LoadPresetReply(", 0), 0u) << loaded[1];
    // Both marks are raised for the duration of a load at most. Left on, they would make later
    // changes by the plug-in look like part of the load.
    EXPECT_FALSE(target.isLoadingPreset());
    EXPECT_FALSE(target.isHostChangeInProgress());
}

TEST_F(PresetRequestsTest, failuresAnswerWithTheirContextAndRestoreTheFlags)
{
    TestFormatInstance& instance = finished("test.plain", 1);
    std::string const missing = mDirectory.file("missing.preset");
    // Exactly one answer is expected: a load that failed sends no parameter re-read ahead of its
    // error.
    Lines const failed = run<LoadPresetRequest>(1, missing);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("PluginHostErroyReply(errorMessage: \"Could not load preset: Could not open file", 0), 0u)
        << failed[0];
    EXPECT_FALSE(instance.isLoadingPreset());
    EXPECT_FALSE(instance.isHostChangeInProgress());

    // Flags that were already set stay set.
    instance.setLoadingPreset(true);
    // Both marks are now up before the request starts, as they would be for a load inside another
    // host change. The failing load must put back what it found instead of simply clearing them.
    instance.beginHostChange();
    EXPECT_TRUE(contains(run<LoadPresetRequest>(1, missing), "\"Could not load preset: Could not open file"));
    EXPECT_TRUE(instance.isLoadingPreset());
    EXPECT_TRUE(instance.isHostChangeInProgress());
    // Taken back by hand, because the check at the end of the test expects no host change in
    // progress.
    instance.setLoadingPreset(false);
    instance.endHostChange();

    // A directory that cannot be made: the plug-in is never asked.
    writeWholeFile(mDirectory.file("plain-file"), "x");
    // "plain-file" is a regular file, so no directory "sub" can be made below it and the save
    // fails before it reaches the plug-in.
    std::string const blocked = mDirectory.file("plain-file/sub/a.preset");
    // Forgets earlier calls, so that an empty result below means that this save did not call the
    // plug-in.
    instance.clearJournal();
    Lines const notMade = run<SavePresetRequest>(1, blocked);
    ASSERT_EQ(notMade.size(), 1u);
    EXPECT_NE(notMade[0].find("\"Could not create directory for saving preset " + blocked + ": "), std::string::npos)
        << notMade[0];
    EXPECT_TRUE(instance.callsNamed("savePresetFile").empty());

    // A path the plug-in cannot write.
    std::string const directory = mDirectory.file("a-directory");
    // The parent directory exists, so the directory step succeeds this time. The failure comes
    // from writing, since a directory cannot be opened as a file to write to.
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_TRUE(contains(run<SavePresetRequest>(1, directory), "\"Could not save preset " + directory + ": "));
    EXPECT_FALSE(instance.isHostChangeInProgress());
}

TEST_F(PresetRequestsTest, aLoadRunsInTheUndoHistorysRestoringModeAndLeavesItOnEveryWayOut)
{
    TestFormatInstance& instance = finished("test.plain", 1);
    // Descriptor 1 is standard output; whatever the initialization prints there is captured and
    // dropped.
    captureFd(1, [&] { instance.initUndoHistory(String(mDirectory.file("undo.history").c_str())); });
    PluginUndoHistory* const history = instance.getUndoHistory();
    ASSERT_NE(history, nullptr);

    std::string const path = mDirectory.file("a.preset");
    // Writes the file that the successful load below needs.
    run<SavePresetRequest>(1, path);
    EXPECT_TRUE(contains(run<LoadPresetRequest>(1, path), "LoadPresetReply("));
    // The successful load is checked first; the missing file afterwards takes the exception path,
    // which has to leave the mode as well.
    EXPECT_FALSE(history->isRestoring());

    EXPECT_TRUE(contains(run<LoadPresetRequest>(1, mDirectory.file("missing.preset")), "Could not load preset"));
    EXPECT_FALSE(history->isRestoring()) << "a failed load must not leave the history deaf to later changes";
    // The history file lies in the fixture's temporary directory, so the writer thread has to be
    // done before the fixture goes away.
    PluginUndoHistory::waitForUndoWriterThread();
}

TEST_F(PresetRequestsTest, theClapTestPlugInSavesAndLoadsItsStateThroughStateFiles)
{
    // Both instances use the same id, and the id is part of the state file, so a file saved by one
    // suits the other.
    std::string const id = "tonvik.test.effect/state=original";
    ClapPluginInstance& first = clapInstance(id, 1);
    ClapPluginInstance& second = clapInstance(id, 2);

    std::string const chosen = mDirectory.file("chosen.clap-preset");
    // The file holds other bytes than the "original" named in the id. Finding them in the save
    // that follows shows that the load really replaced the state.
    writeWholeFile(chosen, stateFileBytes(id, "chosen bytes"));
    EXPECT_TRUE(contains(run<LoadPresetRequest>(1, chosen), "LoadPresetReply("));
    std::string const saved = mDirectory.file("saved.clap-preset");
    EXPECT_TRUE(contains(run<SavePresetRequest>(1, saved), "SavePresetReply("));
    EXPECT_EQ(readWholeFile(saved), stateFileBytes(id, "chosen bytes"));

    // Leaves only the load into the second instance in the journal.
    mJournal.clear();
    EXPECT_TRUE(contains(run<LoadPresetRequest>(2, saved), "LoadPresetReply("));
    // 12 is the length of "chosen bytes": the plug-in receives the state alone, without the id
    // that the file stores with it.
    EXPECT_EQ(mJournal.linesStartingWith("state.load"), Lines{"state.load main 12 chosen bytes"});
    std::string const again = mDirectory.file("again.clap-preset");
    run<SavePresetRequest>(2, again);
    EXPECT_EQ(readWholeFile(again), readWholeFile(saved)) << "identical state bytes";

    // Through the streams of the undo history's complete states as well.
    std::vector<uint8_t> state;
    base::core::VectorOutputStream out(&state, nullptr, base::core::EndianMode::BigEndian);
    // saveState() writes the same bytes as a preset file, id included, and not just the plug-in's
    // raw state.
    second.saveState(out);
    EXPECT_EQ(std::string(state.begin(), state.end()), readWholeFile(saved));
    base::core::VectorInputStream in(&state, nullptr, base::core::EndianMode::BigEndian);
    // The bytes were read from a complete state, so the check here is that loading them back
    // raises no exception.
    first.loadState(in);
}

TEST_F(PresetRequestsTest, theClapTestPlugInsFailuresBecomeErrorReplies)
{
    std::string const target = mDirectory.file("kept.clap-preset");
    // There is a preset at the target beforehand, to show that a failed save neither empties nor
    // replaces it.
    writeWholeFile(target, "old preset");
    clapInstance("tonvik.test.effect/state=abc/savefails", 1);
    Lines failedSave;
    // The message of the plug-in is expected in two places, in the error reply and on standard
    // output, so the output is captured along with the answer.
    std::string const log = captureFd(1, [&] { failedSave = run<SavePresetRequest>(1, target); });
    EXPECT_TRUE(contains(failedSave, "\"Could not save preset " + target +
                                         ": Could not save plugin state: test plug-in could not save\""))
        << failedSave[0];
    EXPECT_NE(log.find("test plug-in could not save"), std::string::npos) << log;
    EXPECT_EQ(readWholeFile(target), "old preset");

    std::string const loadFailsId = "tonvik.test.effect/state=abc/loadfails";
    clapInstance(loadFailsId, 2);
    std::string const preset = mDirectory.file("p.clap-preset");
    // Id and file match, so the file itself is no reason to refuse it and the failure has to come
    // from the plug-in.
    writeWholeFile(preset, stateFileBytes(loadFailsId, "read me"));
    mJournal.clear();
    EXPECT_TRUE(contains(run<LoadPresetRequest>(2, preset), "\"Could not load preset: could not load state\""));
    // The 7 bytes of "read me" did reach the plug-in, so its own refusal led to the error reply.
    EXPECT_EQ(mJournal.linesStartingWith("state.load"), Lines{"state.load main 7 read me"});

    // Other paths go to preset-load; a plug-in without it is refused.
    clapInstance("tonvik.test.effect/presetload", 3);
    mJournal.clear();
    // The newline splits the path: the part before it is passed on as the location and the part
    // after it as the name within that location, here [/presets/bank.bin] and [Lead].
    EXPECT_TRUE(contains(run<LoadPresetRequest>(3, "/presets/bank.bin\nLead"), "LoadPresetReply("));
    EXPECT_EQ(mJournal.linesStartingWith("preset_load"),
              Lines{"preset_load.from_location main 0 [/presets/bank.bin] [Lead]"});
    // Instance 2 was created without "presetload" in its id, so it has no implementation to pass
    // the path to.
    EXPECT_TRUE(contains(run<LoadPresetRequest>(2, "/presets/bank.bin"),
                         "\"Could not load preset: missing clap_preset_load implementation\""));

    // A plug-in that ignores a failed write does not make the save a success.
    ClapPluginInstance& ignoring = clapInstance("tonvik.test.effect/state=abcdef/saveignoresfailure", 4);
    // A stream that fails on one particular piece and stores the rest. The using declarations
    // inherit the constructors and keep the other writeBytes overloads visible, which the override
    // would otherwise hide.
    struct Full : base::core::VectorOutputStream {
        using VectorOutputStream::VectorOutputStream;
        using VectorOutputStream::writeBytes;
        void writeBytes(uint8_t const* data, uint32_t count) override
        {
            // The piece has to be exactly "abc", the first half of the state "abcdef". The test
            // therefore depends on the plug-in writing its state in such pieces; a single write of
            // all six bytes would not trigger the failure.
            if (std::string(reinterpret_cast<char const*>(data), count) == "abc") {
                throw base::core::IOException(String("No space left"));
            }
            VectorOutputStream::writeBytes(data, count);
        }
    };
    std::vector<uint8_t> bytes;
    Full full(&bytes, nullptr, base::core::EndianMode::BigEndian);
    captureFd(1, [&] {
        // The error is the general one about the plug-in state, not "No space left". The exception
        // from the stream does not travel out through the plug-in's call, so the failure has to be
        // noticed and raised again afterwards.
        EXPECT_EQ(ioErrorMessage([&] { ignoring.saveState(full); }), "Could not save plugin state");
    });
}

// The engine's view: a preset saved by one instance loads into another, with the
// replies read from the real pipes.
class PresetEngineTest : public InProcessEngineTest {
};

TEST_F(PresetEngineTest, theEngineReadsTheRepliesAndTheErrorOfAFailedLoad)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{1, "A", std::nullopt, 0.125, {}}};
    TestFormat::define("test.engine-presets", behaviour);
    TemporaryDirectory directory;
    std::string const path = directory.file("sub/engine.preset");
    // Declared outside drive() because the value of the second instance is read once the engine
    // run is over.
    SmartPtr<TestFormatInstance> first, second;
    std::vector<TestEngine::Response> responses;
    drive([&] {
        onMainThread([&] {
            first = TestFormat::createAndFinish(*mHost, *mHandler, 1, "test.engine-presets");
            second = TestFormat::createAndFinish(*mHost, *mHandler, 2, "test.engine-presets");
            // Moves the second instance away from the shared starting value 0.125, so that only a
            // load of the first one's preset can bring it back.
            second->setParameterValue(1, 0.5);
        });
        // Takes the initial notifications off the pipe, so that they do not count among the
        // responses gathered below.
        mEngine.nextBatch(); // the initial notifications
        using namespace EngineRequestType;
        // One batch carries a save, a load of the file just saved, a load bound to fail and a
        // ping. The second request works only if the batch is handled in order, and the ping shows
        // that handling goes on after the error.
        mEngine.write(RequestBatchBytes()
                          .request(SAVE_PRESET).int32(41).int32(1).string(path)
                          .request(LOAD_PRESET).int32(42).int32(2).string(path)
                          .request(LOAD_PRESET).int32(43).int32(2).string(path + ".missing")
                          .request(PING).int32(44)
                          .bytes());
        // The responses may be spread over several batches. Five are awaited: four replies and the
        // parameter re-read that a successful load sends before its reply. An empty result still
        // uses up one of the four turns, so the loop ends even when responses stay out.
        for (int batches = 0; batches < 4 && responses.size() < 5; ++batches) {
            if (std::optional<TestEngine::Batch> batch = mEngine.nextBatch()) {
                responses.insert(responses.end(), batch->begin(), batch->end());
            }
        }
        // The instances are destroyed while the engine run is still going, on the main thread like
        // their creation.
        onMainThread([&] {
            mHost->destroyPluginInstance(*first);
            mHost->destroyPluginInstance(*second);
        });
    });
    std::vector<int32_t> replies;
    for (TestEngine::Response const& response : responses) {
        // Notifications are left out, because only replies answer a request id and take part in
        // the order check.
        if (!response.notification) {
            replies.push_back(response.requestId);
            // 43 is the load of the missing file, the one request that must not succeed.
            EXPECT_EQ(response.success, response.requestId != 43) << response.requestId;
            if (response.requestId == 43) {
                EXPECT_EQ(response.errorMessage.rfind("Could not load preset: Could not open file", 0), 0u)
                    << response.errorMessage;
            }
        }
    }
    EXPECT_EQ(replies, (std::vector<int32_t>{41, 42, 43, 44}));
    // The value is that of the first instance, so the load worked and the failed one after it
    // changed nothing. The pointer keeps the object readable although the host has already
    // destroyed the instance.
    EXPECT_EQ(second->getParameterValue(1), 0.125);
}
