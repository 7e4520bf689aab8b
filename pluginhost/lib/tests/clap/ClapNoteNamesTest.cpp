// Note names, remote-control pages and voice info of a CLAP instance with the CLAP test
// plug-in in a host of this process: the table's reading and lookup, the bounds on what
// the plug-in lists, and changes announced from the main, a plug-in and the audio thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clap/ClapPluginInstance.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/messages/notifications/DefineKeyNamesNotification.h"
#include "plugin/messages/notifications/DefineRemoteControlsNotification.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"
#include "plugin/messages/notifications/SuggestRemoteControlsPageNotification.h"
#include "plugin/plugins/PluginApi.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/clap/TestClapJournal.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Sent = std::vector<SmartPtr<PluginHostResponse>>;

// Filters by dynamic type and keeps the order of sending. The pointers are borrowed from `sent`,
// which has to outlive them.
template <class T>
std::vector<T*> only(Sent const& sent)
{
    std::vector<T*> found;
    for (SmartPtr<PluginHostResponse> const& response : sent) {
        if (auto* typed = dynamic_cast<T*>(response.get())) {
            found.push_back(typed);
        }
    }
    return found;
}

std::string const EFFECT = "tonvik.test.effect";
// Counting this bare prefix in a captured log gives the total of reports, so a test can rule out
// others beside those it names.
std::string const MISBEHAVING = "Plug-in misbehaving: ";

// Runs instances of the test plug-in in a host that records its responses. The text after the
// plug-in id selects what the plug-in offers and which calls it makes at which hook. Use created()
// to stop before the initial notifications, finished() to go through the whole creation, and
// sent() to take what was sent since the last call.
class ClapNoteNamesTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        // Several tests expect an empty journal, which would prove nothing if the journal could
        // not be opened.
        ASSERT_TRUE(mJournal.isOpen());
        mJournal.clear();
        PluginAudioThreadContextManager::initServer(1);
    }

    void TearDown() override
    {
        // Instances go first, while the host and the audio contexts they use still exist. The work
        // still queued in the host is run next, and the context manager goes last.
        destroyTestInstances(*mHost, mInstances);
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    // The instance id is one more than the number of instances held. Destroyed instances stay in
    // the list, so an id is not used twice within a test: the third creation gets 3 even if the
    // first two are gone.
    ClapPluginInstance& created(std::string const& id)
    {
        SmartPtr<PluginInstance> instance = mHost->createPluginInstance(
            {static_cast<int32_t>(mInstances.size() + 1), PluginApi::CLAP, String(mPath.c_str()), String(id.c_str()),
             48000, 64, false, 0, String(), String()});
        // The list keeps a reference of its own, so the returned instance outlives the local
        // pointer and stays in place when the list grows.
        mInstances.emplace_back(dynamic_cast<ClapPluginInstance*>(instance.get()));
        return *mInstances.back();
    }

    // As the create request leaves it; `initial` gets the initial notifications.
    ClapPluginInstance& finished(std::string const& id, Sent* initial = nullptr)
    {
        ClapPluginInstance& instance = created(id);
        finishCreation(instance, *mHandler);
        // Drained even when the caller does not want it, so that a later sent() returns only what
        // came after the creation.
        Sent const all = sent();
        if (initial != nullptr) {
            *initial = all;
        }
        return instance;
    }

    // Flushes the pending responses first, then takes the recorded ones out by swapping. Each call
    // therefore yields only what was sent since the previous one.
    Sent sent()
    {
        mHandler->sendPendingResponses();
        Sent all;
        all.swap(mHandler->mNotifications);
        mHandler->mBatches.clear();
        return all;
    }

    // One block on an audio thread of its own.
    void processBlock(ClapPluginInstance& instance)
    {
        // The instance and the block fetched below must use the same index, or the output count
        // would be reset in a block the instance does not use.
        instance.getAudioContext()->setAudioThreadIndex(0);
        uint8_t* block = PluginAudioThreadContextManager::getInstance()->getBlock(0);
        SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::OUTPUT_EVENT_COUNT, 0);
        // A fresh thread makes the plug-in's calls arrive off the main thread. Joining it at once
        // lets the test read the results without locking.
        std::thread([&] { instance.processAudio(64, false); }).join();
    }

    // Must stay declared before the journal, which is initialized from it: members are initialized
    // in the order of their declaration.
    std::string const mPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mPath};
    std::vector<SmartPtr<ClapPluginInstance>> mInstances;
};

} // namespace

// The cases walk down the lookup order: exact channel and key, the key on any channel, any key of
// the channel, then the entry for any channel and key. Channel 3 has an entry of its own, yet key
// 60 still gives "Any Kick", because a matching key outranks a matching channel.
TEST_F(ClapNoteNamesTest, theTableSkipsInvalidEntriesAndAnswersTheMostExactNameOnEveryChannel)
{
    Sent initial;
    // The table is read while the creation is finished, so the whole creation runs inside the
    // capture of standard output.
    std::string const log = captureFd(1, [&] { finished(EFFECT + "/notenames=table", &initial); });
    std::vector<DefineKeyNamesNotification*> const keyNames = only<DefineKeyNamesNotification>(initial);
    ASSERT_EQ(keyNames.size(), 1u);
    DefineKeyNamesNotification const& names = *keyNames.front();
    ASSERT_TRUE(names.hasNames());
    struct Case {
        int32_t channel;
        int32_t key;
        std::string name;
    };
    Case const cases[] = {
        {0, 60, "Kick"},           // exact, and the first of two for (0, 60)
        {1, 60, "Any Kick"},       // any channel before the channel's own
        {3, 60, "Any Kick"},       //
        {3, 10, "Channel Three"},  // every key of channel 3
        {2, 10, "Other"},          // any channel, any key
        {15, 0, "Other"},          // the sixteenth channel has names too
        {1, 61, "Caf\u00E9"},      // Latin-1, not UTF-8
        {2, 62, std::string(256, 'x')}, // a full field without its terminating zero
        {0, 63, "Snare"},
        {0, 12, "Other"},          // the blank name was skipped
    };
    for (Case const& c : cases) {
        EXPECT_EQ(names.getKeyName(c.channel, c.key).getStdString(), c.name) << c.channel << " " << c.key;
    }
    EXPECT_EQ(countOf(log, MISBEHAVING + "Plugin reported a note name with invalid key: 200\n"), 1u) << log;
    // The blank name comes first and silences the invalid channels (one flag for both).
    EXPECT_EQ(countOf(log, MISBEHAVING + "Plugin reported a blank note name\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "invalid channel"), 0u) << log;
    EXPECT_EQ(countOf(log, MISBEHAVING + "Plugin defined twice the same note name. key: 60, channel: 0\n"), 1u) << log;
    // Key 200, the blank name and the second name for key 60 on channel 0 make three; a fourth
    // report of whatever kind would fail here.
    EXPECT_EQ(countOf(log, MISBEHAVING), 3u) << log;
}

// The reverse of the test above: the invalid channel is met first and uses up the shared flag, so
// the blank name goes unreported.
TEST_F(ClapNoteNamesTest, anInvalidChannelSilencesLaterBlankNamesAndTheGoodNameStays)
{
    ClapPluginInstance* instance = nullptr;
    std::string const log = captureFd(1, [&] {
        instance = &created(EFFECT + "/notenames=channels");
        // The first lookup is what reads the names, so it has to happen inside the capture.
        EXPECT_EQ(instance->getNoteName(0, 60).getStdString(), "Kick");
    });
    EXPECT_EQ(countOf(log, MISBEHAVING + "Plugin reported a note name with invalid channel: 300\n"), 1u) << log;
    EXPECT_EQ(countOf(log, MISBEHAVING), 1u) << log;
    // The flag silences the message only. The blank entry is still left out, and without a
    // catch-all entry the lookup finds nothing.
    EXPECT_TRUE(instance->getNoteName(0, 12).isEmpty());
}

TEST_F(ClapNoteNamesTest, namesAreReadOnFirstUseAndAnyChannelOrKeyIsLookedUpAsGiven)
{
    ClapPluginInstance& instance = created(EFFECT + "/notenames=table");
    // Creating the instance has not asked the plug-in for names yet; the lookup below is the first
    // to do so.
    EXPECT_TRUE(mJournal.linesStartingWith("note_name.count").empty());
    EXPECT_EQ(instance.getNoteName(0, 60).getStdString(), "Kick");
    // A -1 is matched against entries that themselves stand for any channel or any key. It does
    // not search all channels: the answer is "Any Kick" and not the "Kick" of channel 0.
    EXPECT_EQ(instance.getNoteName(-1, 60).getStdString(), "Any Kick");
    EXPECT_EQ(instance.getNoteName(3, -1).getStdString(), "Channel Three");
    EXPECT_EQ(instance.getNoteName(-1, -1).getStdString(), "Other");
    // Four lookups cost a single count call, so the table is kept after the first use.
    EXPECT_EQ(mJournal.linesStartingWith("note_name.count"), std::vector<std::string>{"note_name.count main"});
}

// The limit of 16641 is 129 x 129, which fits the values -1 to 127 for channel and for key. The
// lookups confirm both ends: (-1, -1) is name 0 and (127, 127) is name 128 x 129 + 128 = 16640,
// the last one read.
TEST_F(ClapNoteNamesTest, pluginCountsAreBoundedAndTheExcessReportedOnce)
{
    ClapPluginInstance& names = created(EFFECT + "/notenames=many");
    std::string const log = captureFd(1, [&] {
        EXPECT_EQ(names.getNoteName(-1, -1).getStdString(), "n0");
        EXPECT_EQ(names.getNoteName(127, 127).getStdString(), "n16640");
        // Reads the whole table a second time to show that the excess is not reported again.
        names.readNoteNames();
    });
    EXPECT_EQ(countOf(log, MISBEHAVING + "Plugin reported too many note names: 20000, only the first 16641 are read"),
              1u)
        << log;
    EXPECT_EQ(countOf(log, MISBEHAVING), 1u) << log;

    ClapPluginInstance& pages = created(EFFECT + "/remotes=5000");
    std::vector<RemoteControlsPage> read;
    std::string const pagesLog = captureFd(1, [&] {
        // Both calls append to the same list and do not clear it, which is why the size expected
        // below is twice that of one reading.
        pages.getRemoteControlsPages(read);
        pages.getRemoteControlsPages(read);
    });
    EXPECT_EQ(read.size(), 2u * 1023u); // page 1 is refused by the plug-in
    // Page ids start at 100, so the last page read, index 1023, has id 1123.
    EXPECT_EQ(read.back().pageId, 1123);
    EXPECT_EQ(countOf(pagesLog,
                      MISBEHAVING +
                          "Plugin reported too many remote controls pages: 5000, only the first 1024 are read"),
              1u)
        << pagesLog;
}

// Three pages are offered and page 1 is refused, so indexes 0 and 2 remain with ids 100 and 102.
// The parameters run on by eight per page, which makes index 2 start at 16.
TEST_F(ClapNoteNamesTest, remotePagesCarryTheirIdsNamesAndEightParameters)
{
    Sent initial;
    finished(EFFECT + "/remotes=3", &initial);
    std::vector<DefineRemoteControlsNotification*> const defined = only<DefineRemoteControlsNotification>(initial);
    ASSERT_EQ(defined.size(), 1u);
    std::vector<RemoteControlsPage> const& pages = defined.front()->getPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pageId, 100);
    EXPECT_EQ(pages[0].pageName.getStdString(), "Page 0");
    EXPECT_EQ(pages[0].sectionName.getStdString(), "Sekti\u00F6n");
    EXPECT_EQ(pages[0].parameterIds, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(pages[1].pageId, 102);
    EXPECT_EQ(pages[1].sectionName.getStdString(), "Section");
    EXPECT_EQ(pages[1].parameterIds, (std::vector<int32_t>{16, 17, 18, 19, 20, 21, 22, 23}));
}

// Announces all four changes from the main thread, from a plug-in thread and from the audio
// thread. A call on the main thread is served before the posted work runs, the others only by that
// work, so `before` and `after` tell the two paths apart.
TEST_F(ClapNoteNamesTest, changesFromAnyThreadReachTheEngineAndOnlyWrongThreadsAreReported)
{
    struct Case {
        std::string hook;   // where the plug-in announces the changes
        std::string prefix; // before each action
        bool wrongThread;
    };
    Case const cases[] = {
        {"at.activate", "", false},
        {"at.activate", "own:", true},
        {"at.process", "", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.hook + " " + c.prefix);
        // The prefix is repeated because each action chooses its thread for itself: with "own:"
        // the text begins "own:notenamechanged,own:remoteschanged".
        std::string const actions = c.prefix + "notenamechanged," + c.prefix + "remoteschanged," + c.prefix +
                                    "suggest:7," + c.prefix + "voicechanged:5";
        ClapPluginInstance& instance =
            finished(EFFECT + "/notenames=table/remotes=3/voices=1,8/" + c.hook + "=" + actions);
        // What the first activation announced is served and forgotten.
        mHost->runPendingActions();
        sent();
        // The creation has already activated the instance, so the activation hook can fire again
        // only after a deactivation.
        if (c.hook == "at.activate") {
            instance.deactivate();
        }
        mJournal.clear();
        Sent before;
        std::string const log = captureFd(1, [&] {
            if (c.hook == "at.activate") {
                instance.activate();
            } else {
                processBlock(instance);
            }
            // Drained before the posted work runs; otherwise immediate and deferred notifications
            // could not be told apart.
            before = sent();
            mHost->runPendingActions();
        });
        Sent const after = sent();
        Sent const& served = c.wrongThread ? after : before;
        EXPECT_EQ(only<DefineKeyNamesNotification>(served).size(), 1u);
        EXPECT_EQ(only<DefineRemoteControlsNotification>(served).size(), 1u);
        ASSERT_EQ(only<SuggestRemoteControlsPageNotification>(served).size(), 1u);
        EXPECT_EQ(only<SuggestRemoteControlsPageNotification>(served).front()->getPagesId(), 7);
        // More than one voice info may arrive, so only the last has to carry the announced count
        // of 5.
        ASSERT_FALSE(only<PluginVoiceInfoNotification>(served).empty());
        EXPECT_EQ(only<PluginVoiceInfoNotification>(served).back()->getVoiceCount(), 5);
        if (c.wrongThread) {
            EXPECT_TRUE(only<DefineKeyNamesNotification>(before).empty());
            EXPECT_TRUE(only<SuggestRemoteControlsPageNotification>(before).empty());
        }
        for (char const* call : {"clap_host_note_name.changed", "clap_remote_controls.changed",
                                 "clap_remote_controls.suggest_page", "clap_host_voice_info.changed"}) {
            EXPECT_EQ(countOf(log, MISBEHAVING + "Plugin called " + call + "() on the wrong thread"),
                      c.wrongThread ? 1u : 0u)
                << call << "\n"
                << log;
        }
        // The plug-in is read on the main thread only.
        for (std::string const& line : mJournal.lines()) {
            // A prefix test on journal lines such as "note_name.count main"; the text after the
            // first space names the thread that made the call.
            if (line.rfind("note_name.count", 0) == 0 || line.rfind("remote_controls.count", 0) == 0 ||
                line.rfind("voice_info.get", 0) == 0) {
                EXPECT_EQ(line.substr(line.find(' ') + 1), "main") << line;
            }
        }
        mHost->destroyPluginInstance(instance);
    }
}

// A partly defined extension counts as missing. For note names the engine is still told, with a
// notification that holds none.
TEST_F(ClapNoteNamesTest, partialExtensionsYieldNothingAndRemoteCallsAreReportedOnceButServed)
{
    Sent initial;
    ClapPluginInstance& names = finished(EFFECT + "/notenames=broken", &initial);
    EXPECT_TRUE(names.getNoteName(0, 60).isEmpty());
    ASSERT_EQ(only<DefineKeyNamesNotification>(initial).size(), 1u);
    EXPECT_FALSE(only<DefineKeyNamesNotification>(initial).front()->hasNames());

    Sent served;
    std::string const log = captureFd(1, [&] {
        // The hook fires in the first activation inside finished() and again after the
        // reactivation below: two calls to changed(), yet one report.
        ClapPluginInstance& remotes = finished(EFFECT + "/remotes=broken/at.activate=remoteschanged,suggest:3");
        remotes.deactivate();
        remotes.activate();
        served = sent();
    });
    EXPECT_EQ(countOf(log, MISBEHAVING + "clap_remote_controls.changed() was called but the "
                                         "clap_plugin_remote_controls is not defined or it is partially defined"),
              1u)
        << log;
    EXPECT_EQ(countOf(log, MISBEHAVING), 1u) << log;
    // finished() has drained the first activation, so this is the answer to the second alone: an
    // empty page list, while the suggested page 3 passes through although no page exists.
    ASSERT_EQ(only<DefineRemoteControlsNotification>(served).size(), 1u);
    EXPECT_TRUE(only<DefineRemoteControlsNotification>(served).front()->getPages().empty());
    ASSERT_EQ(only<SuggestRemoteControlsPageNotification>(served).size(), 1u);
    EXPECT_EQ(only<SuggestRemoteControlsPageNotification>(served).front()->getPagesId(), 3);
}

TEST_F(ClapNoteNamesTest, aChangePostedBeforeShutdownSendsNothingAfterIt)
{
    ClapPluginInstance& instance = finished(
        EFFECT + "/notenames=table/remotes=3/at.activate=own:notenamechanged,own:remoteschanged,own:suggest:2");
    // The posted work has not been run since the creation, so the three changes from the plug-in's
    // own thread are still queued when the instance goes.
    mHost->destroyPluginInstance(instance);
    sent();
    mJournal.clear();
    mHost->runPendingActions();
    Sent const after = sent();
    EXPECT_TRUE(only<DefineKeyNamesNotification>(after).empty());
    EXPECT_TRUE(only<DefineRemoteControlsNotification>(after).empty());
    EXPECT_TRUE(only<SuggestRemoteControlsPageNotification>(after).empty());
    // The leftover actions do not even call the destroyed plug-in, besides sending nothing.
    EXPECT_TRUE(mJournal.lines().empty());
}
