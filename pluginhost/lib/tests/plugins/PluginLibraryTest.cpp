/*
 * Follows plug-in libraries through a host: loading, sharing between instances, scheduling for
 * unload, revival and closing. Libraries are reached in two ways: through the host, which keeps
 * them in its list, or straight from a format's loadPluginFile, where the test holds the reference
 * and dropping it starts the unload path. What happened is read from load and live-instance
 * counters and from a journal shared by the tests, which the fixture clears before each one. The
 * test thread acts as the host's main thread, and this decides whether a dropped library is
 * scheduled or deleted at once.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/core/System.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Gives each test a fresh host and an empty journal. The load and live-instance counters are not
// reset here, so tests compare them with a value taken at their start.
class PluginLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        TestPluginApi::registerAll();
        TestPlugin::journal().clear();
        mHost = PluginHost::create();
        mVst2 = testBinaryDirectory() + "/libhostrig_test_vst2.so";
        mClap = testBinaryDirectory() + "/libhostrig_test_clap.so";
    }

    void TearDown() override { mHost = nullptr; }

    // Gives the position of the first matching entry, or the journal's size when there is none.
    // Comparing the result with the size therefore tests presence, and a missing entry sorts after
    // the ones that are there.
    size_t journalIndex(std::string const& entry)
    {
        auto const& journal = TestPlugin::journal();
        return static_cast<size_t>(std::find(journal.begin(), journal.end(), entry) - journal.begin());
    }

    // Compares addresses and doesn't dereference the pointer, so it may be asked about a library
    // that has already been deleted.
    bool isPending(Plugin* plugin)
    {
        auto const& pending = mHost->getPluginsPendingUnload();
        return std::find(pending.begin(), pending.end(), plugin) != pending.end();
    }

    SmartPtr<PluginInstance> create(int32_t id, int32_t format, std::string const& path)
    {
        return mHost->createPluginInstance(
            {id, format, String(path.c_str()), String("id"), 44100, 256, false, 0, String(), String()});
    }

    SmartPtr<PluginHost> mHost;
    std::string mVst2;
    std::string mClap;
};

// Creates a uniquely named file and returns its path; null content leaves it empty. The caller has
// to unlink it.
std::string writeTemporaryFile(char const* content)
{
    // A writable array, because mkstemp puts the chosen name in place of the X characters.
    char path[] = "/tmp/hostrig-notaplugin-XXXXXX";
    int fd = mkstemp(path);
    if (content != nullptr) {
        ssize_t written = write(fd, content, strlen(content));
        (void)written;
    }
    close(fd);
    return path;
}

} // namespace

TEST_F(PluginLibraryTest, aLibraryIsLoadedOncePerFormatAndPathAndStaysLoaded)
{
    TestPluginApi& vst2 = TestPluginApi::get(PluginApi::VST2);
    int const loadsBefore = vst2.mLoadCount.load();
    SmartPtr<PluginInstance> first = create(1, PluginApi::VST2, mVst2);
    SmartPtr<PluginInstance> second = create(2, PluginApi::VST2, mVst2);
    EXPECT_EQ(vst2.mLoadCount.load(), loadsBefore + 1);
    Plugin* plugin = first->getPlugin();
    EXPECT_EQ(second->getPlugin(), plugin);
    EXPECT_EQ(plugin->getInstanceCount(), 2);
    EXPECT_EQ(mHost->getPluginInstance(2), second.get());
    EXPECT_EQ(plugin->getFileName().getStdString(), "libhostrig_test_vst2.so");

    // The same path under another format is another library (the CLAP loader refuses
    // it for lack of its entry).
    EXPECT_THROW(mHost->getPlugin(PluginApi::CLAP, String(mVst2.c_str())), NotAPluginException);

    mHost->destroyPluginInstance(*first);
    mHost->destroyPluginInstance(*second);
    EXPECT_EQ(plugin->getInstanceCount(), 0);
    EXPECT_EQ(mHost->getPluginInstance(2), nullptr);
    // Destroying the last instance doesn't drop the library: the host's list still holds it, so
    // the request below gets the same object and the load count stays where it was.
    EXPECT_EQ(mHost->getPlugins().size(), 1u) << "kept for the next instance";
    EXPECT_EQ(mHost->getPlugin(PluginApi::VST2, String(mVst2.c_str())), plugin);
    EXPECT_EQ(vst2.mLoadCount.load(), loadsBefore + 1);
}

TEST_F(PluginLibraryTest, filesThatAreNoPluginsFailWithTheirReason)
{
    std::string const empty = writeTemporaryFile(nullptr);
    std::string const text = writeTemporaryFile("this is not a library\n");
    for (std::string const& path : {empty, text, std::string("/nonexistent/thing.clap")}) {
        try {
            mHost->getPlugin(PluginApi::CLAP, String(path.c_str()));
            FAIL() << path;
        } catch (PluginException const& e) {
            std::string const message = e.getMessage().getStdString();
            // rfind with position 0 matches at the start alone, so this is a prefix test; the size
            // check after it requires a reason behind the prefix.
            EXPECT_EQ(message.rfind("Failed to load CLAP plug-in " + path + ": ", 0), 0u) << message;
            EXPECT_GT(message.size(), ("Failed to load CLAP plug-in " + path + ": ").size()) << "with dlerror's text";
        }
    }
    // This library fails with a different error from the files above: code 1 and a fixed message
    // without the path.
    try {
        mHost->getPlugin(PluginApi::CLAP, String((testBinaryDirectory() + "/libhostrig_test_noentry.so").c_str()));
        FAIL();
    } catch (PluginException const& e) {
        EXPECT_EQ(e.getErrorCode(), 1);
        EXPECT_EQ(e.getMessage(), "Not a plug-in file");
    }
    // None of the failed loads may leave an entry behind in the host's list.
    EXPECT_TRUE(mHost->getPlugins().empty());
    // The file is a real test plug-in, so it is the format id 7 that makes this throw.
    EXPECT_THROW(mHost->getPlugin(7, String(mClap.c_str())), PluginException);
    unlink(empty.c_str());
    unlink(text.c_str());
}

TEST_F(PluginLibraryTest, unloadingPendingPluginsTellsEveryModuleBeforeClosingAnyFile)
{
    SmartPtr<PluginInstance> kept = create(1, PluginApi::VST2, mVst2);
    SmartPtr<PluginInstance> dropped = create(2, PluginApi::CLAP, mClap);
    // The CLAP library now has no instances but is still in the host's list, not in the pending
    // one. The unload below has to take it as well as the scheduled library.
    mHost->destroyPluginInstance(*dropped);
    dropped = nullptr;
    // A third library, scheduled on its own before the shutdown.
    SmartPtr<Plugin> loose = TestPluginApi::get(PluginApi::VST2).loadPluginFile(mHost.get(), String(mVst2.c_str()));
    // Dropping the last reference on the main thread while the host lives schedules the library
    // instead of deleting it, hence the single pending entry.
    loose = nullptr;
    ASSERT_EQ(mHost->getPluginsPendingUnload().size(), 1u);

    std::string const log = captureFd(1, [&] { mHost->unloadPendingPlugins(); });
    EXPECT_TRUE(mHost->getPluginsPendingUnload().empty());
    ASSERT_EQ(mHost->getPlugins().size(), 1u);
    EXPECT_EQ(mHost->getPlugins()[0].get(), kept->getPlugin()) << "libraries with instances stay";

    // The later of the two announcements must precede the earlier of the two closes. If an
    // announcement were missing, its index would be the journal's size and the comparison would
    // fail. The VST2 entries come from the scheduled library, since the one with an instance stays
    // loaded.
    size_t const lastAnnounce = std::max(journalIndex("unloadModule " + mClap), journalIndex("unloadModule " + mVst2));
    size_t const firstClose = std::min(journalIndex("closeLibrary " + mClap), journalIndex("closeLibrary " + mVst2));
    EXPECT_LT(lastAnnounce, firstClose);
    EXPECT_LT(firstClose, TestPlugin::journal().size());
    EXPECT_LT(log.find("PluginHost: About to unload plugin "), log.find("PluginHost: Unloading plugin ")) << log;
    // With rfind this covers the last announcement, where the line above looks at the first: the
    // log must show the same two phases as the journal.
    EXPECT_LT(log.rfind("PluginHost: About to unload plugin "), log.find("PluginHost: Unloading plugin ")) << log;
    mHost->destroyPluginInstance(*kept);
}

TEST_F(PluginLibraryTest, theLastReferenceOffTheMainThreadDeletesAtOnce)
{
    SmartPtr<Plugin> loose = TestPluginApi::get(PluginApi::VST2).loadPluginFile(mHost.get(), String(mVst2.c_str()));
    Plugin* raw = loose.get();
    // The join comes before the checks, so the reference is gone and the journal is no longer
    // being written by the other thread when they run.
    std::thread([&] { loose = nullptr; }).join();
    EXPECT_FALSE(isPending(raw));
    EXPECT_LT(journalIndex("deleted " + mVst2), TestPlugin::journal().size());
}

TEST_F(PluginLibraryTest, theLastReferenceAfterItsHostIsGoneDeletesAtOnce)
{
    SmartPtr<Plugin> loose = TestPluginApi::get(PluginApi::VST2).loadPluginFile(mHost.get(), String(mVst2.c_str()));
    // The library outlives its host here, so there is no pending list left to put it on when its
    // last reference goes.
    mHost = nullptr;
    loose = nullptr;
    EXPECT_LT(journalIndex("deleted " + mVst2), TestPlugin::journal().size());
}

TEST_F(PluginLibraryTest, aScheduledLibraryIsRevivedWhenAskedForAndOtherwiseUnloadedAfter3000Ms)
{
    TestPluginApi& clap = TestPluginApi::get(PluginApi::CLAP);
    int const loadsBefore = clap.mLoadCount.load();
    SmartPtr<Plugin> revived = clap.loadPluginFile(mHost.get(), String(mClap.c_str()));
    Plugin* revivedRaw = revived.get();
    revived = nullptr;
    ASSERT_TRUE(isPending(revivedRaw));
    // The scheduled time is nonzero while the library is pending and goes back to 0 on revival, as
    // checked below.
    EXPECT_NE(revivedRaw->getUnloadScheduledTimeMs(), 0);
    EXPECT_EQ(mHost->getPlugin(PluginApi::CLAP, String(mClap.c_str())), revivedRaw);
    EXPECT_FALSE(isPending(revivedRaw));
    EXPECT_EQ(revivedRaw->getUnloadScheduledTimeMs(), 0);
    EXPECT_EQ(clap.mLoadCount.load(), loadsBefore + 1) << "revived, not loaded again";

    // Another library, scheduled at t0, left alone: the idle tick unloads it, never
    // before 3001 ms.
    SmartPtr<Plugin> left = TestPluginApi::get(PluginApi::VST2).loadPluginFile(mHost.get(), String(mVst2.c_str()));
    Plugin* leftRaw = left.get();
    left = nullptr;
    // Read while the library is still pending. Once the loop runs it may be deleted, and from then
    // on the pointer is only compared.
    int64_t const scheduledAt = leftRaw->getUnloadScheduledTimeMs();
    ASSERT_TRUE(isPending(leftRaw));
    // The main thread looks whenever asked and records when it first sees the library
    // gone; the watcher asks until then. Only the watcher ends the loop, with its last
    // post, so nothing is posted to a loop that has ended.
    std::atomic<int64_t> unloadedAt{0};
    // Bounds the wait: if the library isn't unloaded within 15 seconds, the loop still ends and
    // the zero in unloadedAt fails the test.
    int64_t const giveUpAt = base::core::currentTimeMillis() + 15000;
    std::thread watcher([&] {
        while (base::core::currentTimeMillis() < giveUpAt && unloadedAt.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            mHost->postToMainThread([&] {
                // Runs on the main thread, where the pending list can be read without racing the
                // unload. The second condition keeps the first sighting, since closures already
                // queued may run after it.
                if (!isPending(leftRaw) && unloadedAt.load() == 0)
                    unloadedAt.store(base::core::currentTimeMillis());
            });
        }
        mHost->postToMainThread([&] { mHost->setQuit(); });
    });
    // Blocks until the watcher's last post sets quit. The join after it has to come before the
    // locals the watcher refers to go out of scope.
    mHost->run();
    watcher.join();
    ASSERT_NE(unloadedAt.load(), 0) << "never unloaded";
    // The recorded time is that of the first look after the unload, so it can lag behind the
    // unload but not precede it.
    EXPECT_GE(unloadedAt.load() - scheduledAt, 3001);
    EXPECT_LT(journalIndex("closeLibrary " + mVst2), TestPlugin::journal().size());
    EXPECT_TRUE(isPending(revivedRaw) == false);
    EXPECT_EQ(mHost->getPlugins().size(), 1u) << "the revived library is still loaded";
}

TEST_F(PluginLibraryTest, realPluginBinariesLoadAndClose)
{
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed plug-ins are i386 binaries";
    }
    struct Format {
        int32_t id;
        char const* directory;
        char const* suffix;
    };
    int loaded = 0;
    for (Format const& format : {Format{PluginApi::CLAP, "/usr/lib/clap", ".clap"}, Format{PluginApi::VST2, "/usr/lib/vst", ".so"}}) {
        DIR* directory = opendir(format.directory);
        if (directory == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(directory)) {
            std::string const name = entry->d_name;
            // The length test comes first so that the subtraction can't wrap around; it also
            // rejects a name that is nothing but the suffix.
            if (name.size() <= strlen(format.suffix) || name.compare(name.size() - strlen(format.suffix), std::string::npos, format.suffix) != 0 ||
                name[0] != 'Z') {
                continue;
            }
            std::string const path = std::string(format.directory) + "/" + name;
            EXPECT_NE(mHost->getPlugin(format.id, String(path.c_str())), nullptr) << path;
            ++loaded;
        }
        closedir(directory);
    }
    // A VST3 module sits inside its bundle.
    std::string const vst3 = "/usr/lib/vst3/ZamComp.vst3/Contents/i686-linux/ZamComp.so";
    if (access(vst3.c_str(), R_OK) == 0) {
        EXPECT_NE(mHost->getPlugin(PluginApi::VST3, String(vst3.c_str())), nullptr);
        ++loaded;
    }
    if (loaded == 0) {
        GTEST_SKIP() << "zam-plugins:i386 is not installed";
    }
    // Each file counted has its own path, so each must have its own entry in the host's list.
    EXPECT_EQ(mHost->getPlugins().size(), static_cast<size_t>(loaded));
    mHost->unloadPendingPlugins();
    EXPECT_TRUE(mHost->getPlugins().empty());
    // No instances were made, so a single call unloads everything, with one close in the journal
    // for each library loaded.
    EXPECT_EQ(std::count_if(TestPlugin::journal().begin(), TestPlugin::journal().end(),
                            [](std::string const& entry) { return entry.rfind("closeLibrary", 0) == 0; }),
              loaded);
}

TEST_F(PluginLibraryTest, anIdThatCannotBeRegisteredMakesNoInstance)
{
    TestPluginApi& vst2 = TestPluginApi::get(PluginApi::VST2);
    int const loadsBefore = vst2.mLoadCount.load();
    int const liveBefore = TestFormatInstance::sLiveCount.load();
    // -1 and the first id above MAX_ID must both be refused before the library is loaded or an
    // instance made, which the two unchanged counters confirm.
    for (int32_t id : {-1, PluginObjectRegistry<PluginInstance>::MAX_ID + 1}) {
        EXPECT_THROW(create(id, PluginApi::VST2, mVst2), PluginException) << id;
    }
    EXPECT_EQ(TestFormatInstance::sLiveCount.load(), liveBefore) << "nothing was made and dropped unshut";
    EXPECT_EQ(vst2.mLoadCount.load(), loadsBefore);

    SmartPtr<PluginInstance> first = create(3, PluginApi::VST2, mVst2);
    try {
        create(3, PluginApi::VST2, mVst2);
        FAIL() << "a live id was registered twice";
    } catch (PluginException const& e) {
        EXPECT_EQ(e.getMessage().getStdString(), "Plug-in instance id already in use: 3");
    }
    // The refused duplicate must leave the first instance registered under its id, and the
    // instance and live counts at one more than before.
    EXPECT_EQ(mHost->getPluginInstance(3), first.get());
    EXPECT_EQ(mHost->getPluginInstances().getObjects().size(), 1u);
    EXPECT_EQ(first->getPlugin()->getInstanceCount(), 1);
    EXPECT_EQ(TestFormatInstance::sLiveCount.load(), liveBefore + 1);
    mHost->destroyPluginInstance(*first);
    EXPECT_EQ(mHost->getPluginInstances().getObjects().size(), 0u);
}
