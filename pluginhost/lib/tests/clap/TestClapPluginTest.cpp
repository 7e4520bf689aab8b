// The CLAP test plug-in itself, driven through a bare host record, so that the tests of
// the CLAP instance can rely on what its plug-in ids ask for.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "clap/ClapEventList.h"
#include "clap/ClapPlugin.h"
#include "clap/abi/ClapExtensions.h"
#include "support/TestSupport.h"
#include "support/clap/TestClapJournal.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// The least host a plug-in needs: thread checks against a main and an audio thread, a
// log, a thread pool whose tasks run on one helper thread, and request counters.
class BareHost {
public:
    // The host record points back at this object through host_data, which is how the captureless
    // callbacks below find their BareHost. A copied BareHost would therefore still report to the
    // one it was copied from.
    BareHost()
    {
        mHost.clap_version = CLAP_HOST_VERSION;
        mHost.host_data = this;
        mHost.name = "bare";
        mHost.vendor = "tests";
        mHost.url = "";
        mHost.version = "0";
        mHost.get_extension = getExtension;
        // The three request callbacks only note their name in mRequests. Nothing is restarted,
        // processed or called back, so a test that needs such a step must make the call itself.
        mHost.request_restart = [](clap_host const* host) { self(host)->mRequests.push_back("restart"); };
        mHost.request_process = [](clap_host const* host) { self(host)->mRequests.push_back("process"); };
        mHost.request_callback = [](clap_host const* host) { self(host)->mRequests.push_back("callback"); };
    }

    clap_host const* get() const { return &mHost; }

    // Taken when the fixture is built, so the thread that runs the test body counts as the main
    // thread.
    std::thread::id mMainThread = std::this_thread::get_id();
    // A default id matches no running thread, so the audio check answers false everywhere until a
    // test thread enters its own id here.
    std::thread::id mAudioThread;
    std::vector<std::string> mRequests;
    std::vector<std::string> mLogs;
    std::vector<std::string> mExtensionsAskedFor;

private:
    static BareHost* self(clap_host const* host) { return static_cast<BareHost*>(host->host_data); }

    static void const* getExtension(clap_host const* host, char const* id)
    {
        // The extension tables are static because the plug-in keeps using the returned pointers
        // after this call. All hosts share them, so each callback finds its own host through the
        // argument h.
        static clap_host_thread_check const threadCheck = {
            [](clap_host const* h) { return std::this_thread::get_id() == self(h)->mMainThread; },
            [](clap_host const* h) { return std::this_thread::get_id() == self(h)->mAudioThread; },
        };
        // The severity is stored as its number in front of the message: an error, severity 3,
        // becomes "3 test plug-in error".
        static clap_host_log const log = {[](clap_host const* h, clap_log_severity severity, char const* message) {
            self(h)->mLogs.push_back(std::to_string(severity) + " " + message);
        }};
        // Runs the tasks to the end before it answers, as request_exec requires. mPluginThreadPool
        // must be set before the plug-in asks, because exec is called through it without a check.
        static clap_host_thread_pool const threadPool = {[](clap_host const* h, uint32_t count) {
            BareHost* bare = self(h);
            std::thread::id const audio = bare->mAudioThread;
            // No thread counts as the audio thread while tasks run, which the journal shows as
            // "audio=0". The id is cleared before the helper starts and put back after the join,
            // so the two threads never touch it at the same time.
            bare->mAudioThread = std::thread::id();
            std::thread([&] {
                for (uint32_t task = 0; task < count; ++task) {
                    bare->mPluginThreadPool->exec(bare->mPlugin, task);
                }
            }).join();
            bare->mAudioThread = audio;
            return true;
        }};
        BareHost* bare = self(host);
        // Noted before the lookup, so ids that get a null answer are recorded too. The undo test
        // depends on this.
        bare->mExtensionsAskedFor.push_back(id);
        std::string const name = id;
        if (name == CLAP_EXT_THREAD_CHECK) return &threadCheck;
        if (name == CLAP_EXT_LOG) return &log;
        if (name == CLAP_EXT_THREAD_POOL) return &threadPool;
        return nullptr;
    }

public:
    // Set by the fixture's create() and handed to exec along with the task index. It is null after
    // a refused creation.
    clap_plugin const* mPlugin = nullptr;
    clap_plugin_thread_pool const* mPluginThreadPool = nullptr;

private:
    clap_host mHost{};
};

// Each test gets a fresh journal, library and host. TearDown destroys the plug-in before the
// members go, so the plug-in's code and its host record both still exist during destroy.
class TestClapPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, but TearDown still runs and then
        // finds mPlugin null.
        ASSERT_TRUE(mJournal.isOpen());
        mLibrary = ClapPlugin::load(String(mPath.c_str()));
        // Drops whatever loading the library has journalled, so that a test's expected lines can
        // begin with create_plugin.
        mJournal.clear();
    }

    void TearDown() override
    {
        // A test that destroys the plug-in itself must set mPlugin to null or call create() again
        // before it ends, or the same plug-in would be destroyed twice here.
        if (mPlugin != nullptr) {
            mPlugin->destroy(mPlugin);
        }
    }

    // Overwrites mPlugin without destroying the previous plug-in, so a test that creates several
    // destroys each one first. A refused creation leaves mPlugin null, which needs no destroy.
    clap_plugin const* create(std::string const& id)
    {
        clap_plugin_factory const* factory = mLibrary->getPluginFactory();
        mPlugin = factory->create_plugin(factory, mHost.get(), id.c_str());
        mHost.mPlugin = mPlugin;
        return mPlugin;
    }

    template <class T>
    T const* extension(char const* id)
    {
        // The cast is unchecked: T has to be the table type that belongs to the id. The result is
        // null when the plug-in does not offer the extension.
        return static_cast<T const*>(mPlugin->get_extension(mPlugin, id));
    }

    // Runs one process call on a thread of its own, marked as the audio thread.
    clap_process_status process(ClapEventList& events, uint32_t frames = 16)
    {
        // Everything not set below stays zero, so the plug-in gets events and a frame count but no
        // audio buffers and no transport, even when its id declares audio ports.
        clap_process data{};
        data.frames_count = frames;
        data.in_events = events.getInputEvents();
        data.out_events = events.getOutput().getGrowingOutputEvents();
        clap_process_status status = CLAP_PROCESS_ERROR;
        std::thread audio([&] {
            // The id is entered by the new thread itself before the call and cleared after it, so
            // a later thread that happens to reuse the id is not taken for the audio thread.
            mHost.mAudioThread = std::this_thread::get_id();
            status = mPlugin->process(mPlugin, &data);
            mHost.mAudioThread = std::thread::id();
        });
        // The join must come before the return: the lambda writes status and reads data, both
        // locals of this function.
        audio.join();
        return status;
    }

    // Has to stay declared before mJournal, whose initializer reads it; members are initialized in
    // the order of their declaration.
    std::string const mPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mPath};
    SmartPtr<ClapPlugin> mLibrary;
    BareHost mHost;
    clap_plugin const* mPlugin = nullptr;
};

} // namespace

TEST_F(TestClapPluginTest, journalsEveryLifecycleCallWithItsThread)
{
    ASSERT_NE(create("tonvik.test.effect/render"), nullptr);
    ASSERT_TRUE(mPlugin->init(mPlugin));
    ASSERT_TRUE(mPlugin->activate(mPlugin, 48000, 32, 64));
    ClapEventList events;
    // start_processing belongs to the audio thread, so it gets a marked thread as in process().
    // The two calls run on different threads, each being the audio thread in its turn.
    std::thread([&] {
        mHost.mAudioThread = std::this_thread::get_id();
        EXPECT_TRUE(mPlugin->start_processing(mPlugin));
        mHost.mAudioThread = std::thread::id();
    }).join();
    EXPECT_EQ(process(events), CLAP_PROCESS_CONTINUE);
    mPlugin->deactivate(mPlugin);
    mPlugin->destroy(mPlugin);
    // Keeps TearDown from destroying the plug-in a second time.
    mPlugin = nullptr;
    // The whole journal is compared, so an extra or reordered line fails as well. The numbers
    // after "activate" are the sample rate and the smallest and largest block.
    std::vector<std::string> const expected = {
        "create_plugin main tonvik.test.effect/render", "init main", "activate main 48000 32 64",
        "start_processing audio", "process audio frames=16 events=0", "deactivate main", "destroy main",
    };
    EXPECT_EQ(mJournal.lines(), expected);
    EXPECT_EQ(mHost.mExtensionsAskedFor.front(), CLAP_EXT_LOG);
}

TEST_F(TestClapPluginTest, theIdDescribesPortsParametersAndDialects)
{
    // dialects=6 is a bit mask, 2 for MIDI plus 4 for MPE, and prefer=2 picks MIDI. The empty list
    // in aout= stands for no output ports, and inmain=0,1 marks two inputs as main at once.
    ASSERT_NE(create("tonvik.test.effect/ain=2,1,2/inmain=0,1/aout=/notein=2/dialects=6/prefer=2/params=stepped/"
                     "latency=77/voices=8,4,1/activation"),
              nullptr);
    auto const* audioPorts = extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(audioPorts, nullptr);
    ASSERT_EQ(audioPorts->count(mPlugin, true), 3u);
    EXPECT_EQ(audioPorts->count(mPlugin, false), 0u);
    std::vector<uint32_t> channels;
    std::vector<bool> mains;
    for (uint32_t i = 0; i < 3; ++i) {
        clap_audio_port_info info;
        ASSERT_TRUE(audioPorts->get(mPlugin, i, true, &info));
        channels.push_back(info.channel_count);
        mains.push_back((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0);
    }
    EXPECT_EQ(channels, (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(mains, (std::vector<bool>{true, true, false}));

    auto const* notePorts = extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
    clap_note_port_info note;
    ASSERT_EQ(notePorts->count(mPlugin, true), 2u);
    ASSERT_TRUE(notePorts->get(mPlugin, 0, true, &note));
    EXPECT_EQ(note.supported_dialects, uint32_t(CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE));
    EXPECT_EQ(note.preferred_dialect, uint32_t(CLAP_NOTE_DIALECT_MIDI));

    auto const* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_EQ(params->count(mPlugin), 5u);
    clap_param_info info;
    ASSERT_TRUE(params->get_info(mPlugin, 0, &info));
    EXPECT_EQ(info.min_value, -3.5);
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_STEPPED);
    ASSERT_TRUE(params->get_info(mPlugin, 2, &info));
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_BYPASS);
    char text[32];
    // Text conversion takes a parameter's id, here 10, while get_info above takes an index from 0
    // to count - 1.
    EXPECT_TRUE(params->value_to_text(mPlugin, 10, -3, text, sizeof text));
    EXPECT_STREQ(text, "step -3");
    double value = 0;
    EXPECT_FALSE(params->text_to_value(mPlugin, 10, "reject", &value)) << "a text the plug-in refuses";

    EXPECT_EQ(extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(mPlugin), 77u);
    clap_voice_info voices;
    ASSERT_TRUE(extension<clap_plugin_voice_info>(CLAP_EXT_VOICE_INFO)->get(mPlugin, &voices));
    // The id asks for 8 voices with a capacity of 4, and the plug-in reports the pair unchanged
    // although the count exceeds the capacity.
    EXPECT_EQ(voices.voice_count, 8u);
    EXPECT_EQ(voices.voice_capacity, 4u);
    EXPECT_NE(extension<clap_plugin_audio_ports_activation>(CLAP_EXT_AUDIO_PORTS_ACTIVATION), nullptr);
    EXPECT_EQ(extension<clap_plugin_render>(CLAP_EXT_RENDER), nullptr);

    mPlugin->destroy(mPlugin);
    ASSERT_NE(create("tonvik.test.effect/params=many"), nullptr);
    // 70000 does not fit in 16 bits; a counter of that width would wrap to 4464.
    EXPECT_EQ(extension<clap_plugin_params>(CLAP_EXT_PARAMS)->count(mPlugin), 70000u);
    mPlugin->destroy(mPlugin);
    ASSERT_NE(create("tonvik.test.effect/params=duplicate"), nullptr);
    // The table has to be fetched again, because the earlier pointer came from a plug-in that has
    // since been destroyed.
    params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    clap_param_info first, second;
    ASSERT_TRUE(params->get_info(mPlugin, 0, &first));
    ASSERT_TRUE(params->get_info(mPlugin, 1, &second));
    EXPECT_EQ(first.id, second.id);
}

TEST_F(TestClapPluginTest, failuresComeFromTheCallTheIdNames)
{
    // Three refusals by the factory: a requested failure, an unknown plug-in and an unknown
    // option. Each returns null, so there is nothing to destroy in between.
    EXPECT_EQ(create("tonvik.test.effect/fail=create"), nullptr);
    EXPECT_EQ(create("tonvik.test.unknown"), nullptr);
    EXPECT_EQ(create("tonvik.test.effect/nosuchoption"), nullptr);
    ASSERT_NE(create("tonvik.test.effect/fail=init"), nullptr);
    EXPECT_FALSE(mPlugin->init(mPlugin));
    // A plug-in whose init failed still has to be destroyed by its host.
    mPlugin->destroy(mPlugin);
    ASSERT_NE(create("tonvik.test.effect/fail=activate"), nullptr);
    EXPECT_TRUE(mPlugin->init(mPlugin));
    EXPECT_FALSE(mPlugin->activate(mPlugin, 44100, 1, 64));
    mPlugin->destroy(mPlugin);
    ASSERT_NE(create("tonvik.test.effect/fail=start"), nullptr);
    EXPECT_FALSE(mPlugin->start_processing(mPlugin));
}

TEST_F(TestClapPluginTest, initAsksForUndoAndLogsWhatItIsTold)
{
    ASSERT_NE(create("tonvik.test.effect/undo/at.init=loginvalid,logerror,own:callback"), nullptr);
    ASSERT_TRUE(mPlugin->init(mPlugin));
    EXPECT_NE(std::find(mHost.mExtensionsAskedFor.begin(), mHost.mExtensionsAskedFor.end(), CLAP_EXT_UNDO),
              mHost.mExtensionsAskedFor.end());
    // The first message is deliberately not UTF-8: C3 needs a continuation byte but 28 is "(", and
    // FF occurs in no UTF-8 text. The bare host keeps the bytes as they came.
    EXPECT_EQ(mHost.mLogs, (std::vector<std::string>{"1 bad \xC3\x28 text \xFF", "3 test plug-in error"}));
    EXPECT_EQ(mHost.mRequests, std::vector<std::string>{"callback"});
    EXPECT_EQ(mJournal.linesStartingWith("request_callback"), std::vector<std::string>{"request_callback own"});
    // The plug-in offers its undo delta even though this host answered null when asked for undo.
    EXPECT_NE(extension<clap_plugin_undo_delta>(CLAP_EXT_UNDO_DELTA), nullptr);
}

TEST_F(TestClapPluginTest, processPushesWhatTheIdAsksForAndRunsPoolTasks)
{
    ASSERT_NE(create("tonvik.test.effect/events/at.process=unsorted,short,big,sysexnull,sysex17,sysex1m,exec:3"), nullptr);
    ASSERT_TRUE(mPlugin->init(mPlugin));
    // Must follow create() and precede process(), since the exec:3 action makes the host call back
    // through this table.
    mHost.mPluginThreadPool = extension<clap_plugin_thread_pool>(CLAP_EXT_THREAD_POOL);
    ClapEventList events;
    clap_event_note on{};
    on.header = clap_event_header{sizeof on, 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
    on.key = 60;
    on.velocity = 1;
    events.pushEvent(on.header);
    process(events);
    EXPECT_EQ(mJournal.linesStartingWith("event"),
              std::vector<std::string>{"event audio t=2 noteon id=0 port=0 ch=0 key=60 vel=1"});
    // Four of the seven pushes succeed: the notes at 5 and 3 and the two sysex events. That is why
    // the output below holds four events, with the larger sysex at index 3.
    std::vector<std::string> const pushes = {
        "push audio note t=5 ok=1", "push audio note t=3 ok=1", "push audio short ok=0", "push audio big ok=0",
        "push audio sysexnull ok=0", "push audio sysex17 ok=1", "push audio sysex1m ok=1",
    };
    EXPECT_EQ(mJournal.linesStartingWith("push"), pushes);
    ClapEventQueue& output = events.getOutput();
    ASSERT_EQ(output.size(), 4u);
    // The queue keeps the order of the pushes and does not sort by time, so 5 stays ahead of 3.
    EXPECT_EQ(output.get(0)->time, 5u);
    EXPECT_EQ(output.get(1)->time, 3u);
    EXPECT_EQ(reinterpret_cast<clap_event_midi_sysex const*>(output.get(3))->size, 1u << 20);
    // The reasons add up in one mask: "short", "big" and "sysexnull" each contribute a bit.
    EXPECT_EQ(output.getRejections(), uint32_t(ClapEventQueue::REJECTED_TOO_SHORT | ClapEventQueue::REJECTED_TOO_LARGE |
                                               ClapEventQueue::REJECTED_NO_PAYLOAD));
    EXPECT_EQ(mJournal.linesStartingWith("exec"),
              (std::vector<std::string>{"exec pool 0 audio=0", "exec pool 1 audio=0", "exec pool 2 audio=0"}));
    EXPECT_EQ(mJournal.linesStartingWith("request_exec"), std::vector<std::string>{"request_exec audio 3 -> 1"});
}

TEST_F(TestClapPluginTest, outputEventsStatusAndManyPorts)
{
    // 130x1,2 means 130 mono ports followed by one stereo port, 131 in all, so the stereo port has
    // index 130. status=4 is the value of CLAP_PROCESS_SLEEP.
    ASSERT_NE(create("tonvik.test.effect/ain=130x1,2/status=4/at.process=outnote,outparam:0"), nullptr);
    ASSERT_TRUE(mPlugin->init(mPlugin));
    auto const* audioPorts = extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_EQ(audioPorts->count(mPlugin, true), 131u);
    clap_audio_port_info info;
    ASSERT_TRUE(audioPorts->get(mPlugin, 130, true, &info));
    EXPECT_EQ(info.channel_count, 2u);
    ClapEventList events;
    EXPECT_EQ(process(events), CLAP_PROCESS_SLEEP);
    ClapEventQueue& output = events.getOutput();
    // The note action pushes an on and an off, and the parameter action a value between a
    // gesture's begin and end: 2 + 3 = 5.
    ASSERT_EQ(output.size(), 5u);
    std::vector<uint16_t> types;
    for (uint32_t i = 0; i < output.size(); ++i) {
        types.push_back(output.get(i)->type);
    }
    EXPECT_EQ(types, (std::vector<uint16_t>{CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_OFF, CLAP_EVENT_PARAM_GESTURE_BEGIN,
                                            CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_GESTURE_END}));
    EXPECT_EQ(reinterpret_cast<clap_event_param_value const*>(output.get(3))->value, 12.0) << "Gain's maximum";
}

TEST_F(TestClapPluginTest, parameterSetsWithGapsBrokenTablesAndIndication)
{
    ASSERT_NE(create("tonvik.test.effect/params=gaps/indication"), nullptr);
    auto const* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    // The count includes the gap: index 1 exists but get_info refuses it, so a host has to go on
    // to index 2 instead of stopping there.
    ASSERT_EQ(params->count(mPlugin), 3u);
    clap_param_info info;
    EXPECT_TRUE(params->get_info(mPlugin, 0, &info));
    EXPECT_FALSE(params->get_info(mPlugin, 1, &info));
    EXPECT_TRUE(params->get_info(mPlugin, 2, &info));
    EXPECT_EQ(info.id, 22u);
    auto const* indication = extension<clap_plugin_param_indication>(CLAP_EXT_PARAM_INDICATION);
    ASSERT_NE(indication, nullptr);
    // The members are alpha, red, green and blue, which the journal prints in that order as
    // FF010203.
    clap_color const color{255, 1, 2, 3};
    indication->set_mapping(mPlugin, 20, true, &color, "Knob", "Mapped");
    indication->set_automation(mPlugin, 22, 3, &color);
    EXPECT_EQ(mJournal.linesStartingWith("param_indication"),
              (std::vector<std::string>{"param_indication.set_mapping main 20 1 FF010203 Knob Mapped",
                                        "param_indication.set_automation main 22 3 FF010203"}));
    mPlugin->destroy(mPlugin);
    ASSERT_NE(create("tonvik.test.effect/paramsbroken"), nullptr);
    // The table itself is there but one of its functions is null, so a host has to check the
    // function and not just the extension.
    EXPECT_EQ(extension<clap_plugin_params>(CLAP_EXT_PARAMS)->text_to_value, nullptr);
    EXPECT_EQ(extension<clap_plugin_param_indication>(CLAP_EXT_PARAM_INDICATION), nullptr);
}
