// The CLAP instance with the CLAP test plug-in in a host of this process: creation and
// its failures, identity, the thread pool, processing with its conversions and hostile
// pushes, activation, ports, note dialects, voice info and shutdown; and the zam CLAP
// plug-ins through the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "ClapPluginInstanceTestSupport.h"
#include "base/core/ThreadPool.h"
#include "base/core/ThreadPoolThread.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/clap/ZamClapPlugins.h"

using base::core::SmartPtr;
using base::core::String;

// --- Creation and the host record ----------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, creationFailuresNameTheFailingStepAndLeaveNoPlugin)
{
    // The id carries the test plug-in's options after a slash, and the message repeats it whole,
    // so "/fail=init" must show up in the text as well as the suffix for the step that failed.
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
        // Starting from an empty journal makes the destroy count below belong to this case alone.
        mJournal.clear();
        try {
            createRaw(c.id);
            ADD_FAILURE() << "created";
        } catch (PluginException const& e) {
            std::string const message = e.getMessage().getStdString();
            EXPECT_EQ(message, "Could not create CLAP instance for plugin id: " + c.id + c.suffix);
        }
        // When create_plugin() returns null there is no object to destroy, so the count is 0. When
        // init() returns false the object already exists and the host has to destroy it exactly
        // once, or it would leak.
        EXPECT_EQ(journal("destroy").size(), c.destroyed ? 1u : 0u);
        // A failed creation must not leave a half-built entry under the instance id, which the
        // next case needs again.
        EXPECT_EQ(mHost->getPluginInstance(1), nullptr);
    }
    // A factory without create_plugin makes no instance at all.
    std::string const noCreate = testBinaryDirectory() + "/TestClapNoCreate.clap";
    // Here just the exception type is checked, not its text. Instance id 2 keeps this attempt
    // apart from the ids tried in the loop.
    EXPECT_THROW(mHost->createPluginInstance({2, PluginApi::CLAP, String(noCreate.c_str()), String(EFFECT.c_str()),
                                              48000, 64, false, 0, String(), String()}),
                 PluginException);
}

// The instance is created but not activated here, so these answers have to be available before
// activation.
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
    // The blank at the end closes the extension name, so a longer id that begins with clap.params
    // is not counted by mistake.
    EXPECT_EQ(countOf(joinedLines(queries), "get_extension main clap.params "), 1u);
    // A getter that asked the plug-in again would add a get_extension line; the unchanged count
    // shows that it answers from what was read at creation.
    instance.getLatency();
    EXPECT_EQ(journal("get_extension").size(), queries.size());
}

// --- Thread pool -----------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, requestExecRunsEveryTaskOnceWithTheAudioMarkLiftedForParallelRuns)
{
    // One row describes a single block: how many task calls it causes in total, how many of those
    // saw the audio thread mark, and how the last request was answered.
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
        // Each case gets its own instance id because the earlier instances stay alive until the
        // fixture is torn down.
        ClapPluginInstance& instance = finished(EFFECT + "/at.process=" + c.action, id++);
        startProcessing(instance);
        mJournal.clear();
        processBlock(instance);
        Lines const execs = journal("exec ");
        EXPECT_EQ(execs.size(), c.execs);
        EXPECT_EQ(countOf(joinedLines(execs), "audio=1"), c.onAudioMark);
        // The bound and the division share the same cap of 8 tasks. No execs means no iterations;
        // 1 exec checks task 0 for 1 run; 8 execs check 8 tasks for 1 run each; 17 * 8 = 136 execs
        // check 8 tasks for 136 / 8 = 17 runs each.
        for (uint32_t task = 0; task < std::min<std::size_t>(c.execs, 8); ++task) {
            std::size_t const runs = c.execs == 0 ? 0 : c.execs / std::min<std::size_t>(c.execs, 8);
            EXPECT_EQ(countOf(joinedLines(execs), " " + std::to_string(task) + " audio="), runs) << task;
        }
        Lines const results = journal("request_exec");
        // back() on an empty vector is undefined, so this has to stop the test first. The last
        // line is the one that matters for exec17, where the final request is the inline one.
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), c.result);
    }
}

// Each misuse must be answered with 0 and logged once. The two that happen in process() occur
// again in the second block, so a report per call would show up as a count above 1.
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
        // startProcessing() belongs inside the capture because the request from the plug-in's own
        // thread is made at the start of processing, before any block runs.
        std::string const log = captureFd(1, [&] {
            startProcessing(instance);
            processBlock(instance);
            processBlock(instance);
        });
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: " + c.message), 1u) << log;
        Lines const results = journal("request_exec");
        // The expected result is matched against the end of a line, since the recursive request
        // may be logged from either kind of thread. The length test must come first: with a
        // shorter line the unsigned subtraction would wrap and compare() would throw
        // std::out_of_range.
        EXPECT_TRUE(std::any_of(results.begin(), results.end(), [&](std::string const& line) {
            return line.size() >= c.result.size() && line.compare(line.size() - c.result.size(), c.result.size(), c.result) == 0;
        })) << joinedLines(results);
    }
}

// A block may be in the middle of a parallel run when the host swaps its pool. The run has to
// finish on the pool it started with, and that pool must be released afterwards.
TEST_F(ClapPluginInstanceTest, aParallelRunKeepsItsPoolWhileTheHostReplacesIt)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.process=exec:8");
    startProcessing(instance);
    // A weak reference lets the test watch the first pool without keeping it alive itself; a
    // shared one would make the expiry check below fail.
    std::weak_ptr<base::core::ThreadPool> first = mHost->getThreadPoolReference();
    for (int block = 0; block < 20; ++block) {
        // The block runs on a thread of its own so that the replacement below can overlap it.
        // Where exactly the two meet differs from round to round, which is why there are 20 of
        // them.
        std::thread audio([&] {
            instance.getAudioContext()->setAudioThreadIndex(0);
            instance.processAudio(64, false);
        });
        // The second argument cycles through 1, 2, 3 and 4, so successive pools differ. The join
        // that follows keeps two blocks of one instance from running at the same time.
        mHost->setThreadPool(std::make_shared<base::core::ThreadPool>(String("TestPool"), 1 + block % 4, 4));
        audio.join();
    }
    EXPECT_TRUE(first.expired());
    // 20 blocks of 8 tasks make 160 calls; a smaller number would mean tasks lost in a swap, a
    // larger one tasks run twice.
    EXPECT_EQ(journal("exec ").size(), 20u * 8u);
}

// --- Processing --------------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, engineEventsReachThePluginInItsDialectAndInTimeOrder)
{
    // The inner lambda captures by copy because it is called later, when the record is written,
    // and the outer parameters no longer exist by then.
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
    // The engine's pan is centred on 0.0, while CLAP's runs from 0 to 1 with its centre at 0.5.
    // The record's 0.0 is therefore expected to arrive as 0.5.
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
    // With the MIDI dialect, channel 1 and key 60 give the bytes 91 3C, and velocity 0.0 is raised
    // to 01 because a MIDI note-on with velocity 0 means note-off. For parameter 0, a value of 0.5
    // arrives as 0 and a modulation of 0.5 as 12. That fits a range from -12 to 12: a value is
    // mapped into the range, a modulation is scaled by its width of 24 without the offset.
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
        // Options are appended to the id, so each row builds a differently configured plug-in, and
        // the running id also labels the row in the trace.
        ClapPluginInstance& instance = finished(EFFECT + "/events" + c.options, id++);
        startProcessing(instance);
        setInputs(c.inputs);
        setChanges(c.changes);
        mJournal.clear();
        processBlock(instance);
        EXPECT_EQ(journal("event"), c.expected);
        // The next round calls finished() and startProcessing() before it sets its own input, so
        // the old records and changes must be gone by then.
        setInputs({});
        setChanges({});
    }
}

// Statuses 0, 1 and 2 are passed on unchanged, 3 becomes 2, and the unknown 99 is treated like 2.
// Status 4 gives 0 while the input is idle but 1 while it is active, so the last row differs from
// the fifth in its input flag alone.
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

// The journal shows what the plug-in was told about each push, the log what was reported, and the
// output count what reached the engine. These can differ: an overlong SysEx is accepted without a
// report and still yields no record.
TEST_F(ClapPluginInstanceTest, outputEventsBecomeEngineRecordsAndHostilePushesAreReportedOnce)
{
    // The pushes and records of a row describe one round of its actions; the test runs two rounds
    // in the same block and doubles both.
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
        // Giving the actions twice is what tests "reported once". For the unsorted row the times
        // are 5, 3, 5, 3, so the order is broken twice but one report is expected.
        ClapPluginInstance& instance = finished(EFFECT + "/at.process=" + c.actions + "," + c.actions, id++);
        startProcessing(instance);
        mJournal.clear();
        std::string const log = captureFd(1, [&] { processBlock(instance); });
        Lines pushes;
        for (std::string const& line : journal("push audio ")) {
            // Cutting off the prefix leaves the part that the table lists. As the filter includes
            // "audio", a push made from another thread would be missing from the comparison.
            pushes.push_back(line.substr(std::strlen("push audio ")));
        }
        Lines expectedPushes = c.pushes;
        expectedPushes.insert(expectedPushes.end(), c.pushes.begin(), c.pushes.end());
        EXPECT_EQ(pushes, expectedPushes);
        // The total is checked as well as the specific text, so an additional report with
        // different wording also fails the test.
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: "), c.message.empty() ? 0u : 1u) << log;
        if (!c.message.empty()) {
            EXPECT_EQ(countOf(log, c.message), 1u) << log;
        }
        EXPECT_EQ(outputCount(), 2 * c.records);
    }
}

// The pushes have times 5 and 3. The second is lifted to 5 instead of being moved forward or
// dropped, which keeps the records in time order without changing the order of the pushes.
TEST_F(ClapPluginInstanceTest, unsortedOutputIsRaisedToThePreviousTime)
{
    ClapPluginInstance& instance = finished(EFFECT + "/at.process=unsorted");
    startProcessing(instance);
    processBlock(instance);
    ASSERT_EQ(outputCount(), 2);
    EXPECT_EQ(Block::read<int16_t>(output(0) + Block::EVENT_OFFSET), 5);
    EXPECT_EQ(Block::read<int16_t>(output(1) + Block::EVENT_OFFSET), 5);
    // The key tells the two notes apart now that their times are equal: the late one still stands
    // second.
    EXPECT_EQ(Block::read<uint16_t>(output(1) + Records::EVENT_KEY), 61);
}

TEST_F(ClapPluginInstanceTest, audioPassesThroughTheBoundBuffersAndAGainAdjustmentIsReported)
{
    ClapPluginInstance& instance = finished(EFFECT + "/gain=-3");
    startProcessing(instance);
    instance.getAudioContext()->setAudioThreadIndex(0);
    std::vector<float*> const& inputs = instance.getAudioContext()->getInputChannels();
    for (int32_t frame = 0; frame < 64; ++frame) {
        // The second channel is the negative of the first, so swapped or doubled channels would be
        // noticed: frame 10 must read -10 on the second channel, not 10.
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

    // NaN compares unequal to any number, so a plain test for a changed gain would let it through.
    // The count of 0 also shows that the record from the first instance's block is not left over.
    ClapPluginInstance& silent = finished(EFFECT + "/gain=nan", 2);
    startProcessing(silent);
    processBlock(silent);
    EXPECT_EQ(outputCount(), 0) << "NaN is no gain";
}

// --- Activation and ports ------------------------------------------------------------------------------------------

TEST_F(ClapPluginInstanceTest, activationAppliesTheRenderModeAndThePortActivityBeforeActivate)
{
    // created() is used because finished() would already have activated the instance. The options
    // give two input ports, with 2 and 1 channels, and one stereo output port, hence three
    // set_active calls.
    ClapPluginInstance& instance = created(EFFECT + "/render/activation/ain=2,1/aout=2");
    mJournal.clear();
    instance.activate();
    EXPECT_EQ(instance.getState(), PluginInstance::STATE_ACTIVE);
    Lines const calls = journal();
    // The other journal lines are dropped while the order of the kept ones is preserved, because
    // the order is the point of the test. rfind() with position 0 matches at the start of a line,
    // so "deactivate" is not taken for "activate".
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
    // The set_active lines give direction, port index, active flag and sample size in bits. The
    // last line gives the sample rate and the smallest and largest block size.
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
    // The second input port now gets 0 where the first activation sent 1, so the request made
    // while active was remembered.
    EXPECT_EQ(journal("audio_ports_activation.set_active main in 1"), (Lines{"audio_ports_activation.set_active main in 1 0 32"}));

    // Deactivating an inactive instance does nothing; indices beyond the model are ignored.
    instance.deactivate();
    mJournal.clear();
    instance.deactivate();
    // 128 is the first index past the end, since the model holds buses 0 to 127, and -1 lies just
    // before the beginning.
    instance.setAudioInputBusActive(128, false);
    instance.setAudioInputBusActive(-1, false);
    EXPECT_EQ(journal("deactivate").size(), 0u);
    EXPECT_EQ(journal("audio_ports_activation").size(), 0u);
}

// An inactive instance passes a port change to the plug-in at once, so the refusal is logged
// within the capture around that single call. Without the extension neither the request nor the
// later activation produces a call.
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

// The two refusals are handled differently. A failed activate leaves the instance inactive,
// without an exception. A failed start of processing still counts as processing, so deactivate()
// calls stop_processing before deactivate.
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

// Channel numbers run on from bus to bus. With ports of 2, 1 and 2 channels the first channels are
// 0, 0 + 2 = 2 and 2 + 1 = 3.
TEST_F(ClapPluginInstanceTest, audioPortsBecomeBusesLaidOutOneAfterTheOther)
{
    struct Case {
        std::string options;
        std::vector<int32_t> firsts;
        std::vector<int32_t> counts;
        std::vector<bool> mains;
        std::string message;
    };
    // In the second row port 1 claims to be the main port. The claim is refused and reported, and
    // port 0 is not made main in its place. An empty port list and a missing extension both give
    // no buses and no report.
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
            // front() must not be called on an empty channel list; -1 stands for a bus without
            // channels.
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

// The option is a bit mask of CLAP's dialects. 6 is MIDI plus MPE and selects MPE; 3 is CLAP plus
// MIDI and selects CLAP although the port prefers MIDI; 8 holds none of the three and falls back
// to CLAP. Note expressions follow the CLAP dialect, even when there is no note input.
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
        // SysEx has no column of its own because it is expected to be received exactly when there
        // is an event input.
        EXPECT_EQ(instance.receivesSysexEvents(), c.eventInput);
        EXPECT_EQ(instance.hasEventOutput(), c.eventOutput);
        EXPECT_EQ(instance.supportsMpe(), c.mpe);
        EXPECT_EQ(instance.usesMpe(), c.mpe);
        EXPECT_EQ(instance.supportsNoteExpressions(), c.expressions);
    }
    // The three plug-ins have the render option without the requirement, with the requirement, and
    // no option at all; the last must answer false too.
    EXPECT_FALSE(created(EFFECT + "/render", id++).hasHardRealtimeRequirement());
    EXPECT_TRUE(created(EFFECT + "/hardrealtime", id++).hasHardRealtimeRequirement());
    EXPECT_FALSE(created(EFFECT, id++).hasHardRealtimeRequirement());
}

// The values are voice count, capacity and the overlap flag. "8,4" lowers the count to 4, and
// "0,4,1" raises it to 1. "2,0" first raises the capacity to 1 and then lowers the count to 1, so
// the capacity has to be repaired before the count is compared with it.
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
        // A pointer is used because the instance is created inside the lambda but needed after it.
        std::string const log = captureFd(1, [&] { instance = &created(EFFECT + "/voices=" + c.voices); });
        // These steps are written out so that the initial notifications come last and can be
        // captured separately. The report may appear at creation or when they are sent, so both
        // logs are searched together.
        instance->beginHostChange();
        instance->activate();
        instance->finishInitialization(*mHandler);
        instance->endHostChange();
        std::string const more = captureFd(1, [&] { instance->sendInitialNotifications(); });
        std::string const responses = joinedLines(sent());
        EXPECT_EQ(countOf(responses, "PluginVoiceInfoNotification"), 1u) << responses;
        EXPECT_NE(responses.find(c.sent), std::string::npos) << responses;
        EXPECT_EQ(countOf(more + log, c.message), 1u) << more;
        // No id is passed to created() in this loop, so each round uses the same default one,
        // which has to be free again.
        mHost->destroyPluginInstance(*instance);
    }
}

// Processing is stopped, then the plug-in is deactivated, then destroyed, each once. The instance
// object is still asked afterwards and must answer with empty or zero values without calling the
// plug-in that is gone.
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
        // The libraries are 32-bit code and cannot be loaded into a process with 64-bit pointers.
        // GTEST_SKIP() returns from here, so the base SetUp() does not run in that case.
        if (sizeof(void*) != 4 || zamClapLibraries().empty()) {
            GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
        }
        ClapPluginInstanceTest::SetUp();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown() even after a skip in SetUp(). There is no host then, and the
        // base class has nothing to take down.
        if (mHost) {
            ClapPluginInstanceTest::TearDown();
        }
    }

    // Takes the first id that the library lists, or an empty string if it lists none; the caller
    // has to check for that before creating an instance.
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
        // An ASSERT inside the lambda leaves just the lambda. After a failed sample check the rest
        // of this plug-in's steps are skipped, but the loop goes on with the next library.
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
                        // A repeatable noise-like signal between -0.25 and 0.2475. Frame 0 gives 0
                        // - 100, so -0.25; frame 1 gives 7919 % 200 = 119, less 100 is 19, so
                        // 0.0475. The largest product, 12799 * 7919, is about 101 million and fits
                        // in 32 bits.
                        channel[frame] = 0.25f * static_cast<float>(((block * 64 + frame) * 7919) % 200 - 100) / 100.0f;
                    }
                }
                writePlayingTransport(mBlock, block, 64);
                // Without parameters the modulo below would divide by zero.
                if (parameters > 0) {
                    // One parameter changes per block, at a moving frame and with values from 0.0
                    // to 0.9. With 7 parameters, block 73 sets number 73 % 7 = 3 at frame 73 % 64
                    // = 9 to 0.3.
                    setChanges({{static_cast<uint16_t>(block % parameters), static_cast<uint16_t>(block % 64),
                                 (block % 10) / 10.0, 0}});
                }
                processBlock(instance);
                for (float const* channel : instance.getAudioContext()->getOutputChannels()) {
                    for (int32_t frame = 0; frame < 64 && channel != nullptr; ++frame) {
                        // A single NaN or infinity can stay in a filter's feedback for good, so
                        // each output sample is checked and the run ends at the first bad one.
                        ASSERT_TRUE(std::isfinite(channel[frame])) << "block " << block;
                    }
                }
            }
            // The next library may have fewer parameters, so a change meant for this one must not
            // remain in the block.
            setChanges({});
            mHost->destroyPluginInstance(instance);
            EXPECT_FALSE(instance.hasPlugin());
        });
        EXPECT_EQ(countOf(log, "Plug-in misbehaving"), 0u) << log;
    }
}

// Two mono ports instead of one stereo port: the sidechain is a bus of its own and its channel
// number continues after the main input's channel 0.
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
    // The parameter is looked up by its id, but the plug-in's own records are ordered by index, so
    // mPluginIndex has to link the two.
    clap_param_info const& info = instance.getParamInfos()[static_cast<size_t>(attack->mPluginIndex)];
    // The plug-in keeps its ranges in single precision.
    EXPECT_FLOAT_EQ(static_cast<float>(info.min_value), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(info.max_value), 100.0f);
    // Defaults are kept normalised to 0 to 1. A default of 10 in a range from 0.1 to 100 gives (10
    // - 0.1) / (100 - 0.1) = 9.9 / 99.9, about 0.099. The tolerance absorbs the rounding of the
    // single-precision limits.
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
    // A stepped parameter has one text per step, both ends included: 6 - 0 + 1 = 7.
    EXPECT_EQ(room->mValueTexts.size(), 7u);

    startProcessing(instance);
    instance.getAudioContext()->setAudioThreadIndex(0);
    std::vector<float*> const& inputs = instance.getAudioContext()->getInputChannels();
    double tail = 0.0;
    for (int32_t block = 0; block < 40; ++block) {
        for (float* channel : inputs) {
            std::fill(channel, channel + 64, 0.0f);
            // The impulse is one full-scale sample at the start of the first block; from then on
            // the input is silent, so later sound can come just from the reverb.
            if (block == 0) {
                channel[0] = 1.0f;
            }
        }
        processBlock(instance);
        // The sum starts 20 * 64 = 1280 frames after the impulse, which leaves out the direct
        // sound.
        if (block >= 20) {
            for (float const* channel : instance.getAudioContext()->getOutputChannels()) {
                for (int32_t frame = 0; frame < 64; ++frame) {
                    // Absolute values are added because the positive and negative halves of the
                    // tail could otherwise cancel out.
                    tail += std::fabs(channel[frame]);
                }
            }
        }
    }
    EXPECT_GT(tail, 0.0) << "the reverb still sounds 20 blocks after the impulse";
}
