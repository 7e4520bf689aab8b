// CLAP timers and plug-in file descriptors on the host's epoll loop, and the CLAP editor,
// with the CLAP test plug-in (and the zam editors) in a host of this process: timer
// periods and ids, the plug-in callbacks inside a host event, descriptor registration,
// the misuse reports and shutdown; editor capabilities, embedded and floating editors,
// the plug-in's resize, show, hide and closed requests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "clap/ClapPluginInstance.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/window/PluginWindow.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/clap/TestClapJournal.h"
#include "support/clap/ZamClapPlugins.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Lines = std::vector<std::string>;

// Tests append options to this id, each after a slash, and so choose how the test plug-in behaves.
// With "/timers/at.init=timer:16", for example, one timer is already registered when creation
// returns.
std::string const EFFECT = "tonvik.test.effect";

// Returns the kernel's description of an open descriptor. For a timerfd it includes the period as
// a pair of seconds and nanoseconds, which is how the tests read the real interval instead of
// trusting the host. A descriptor that is not open gives an empty string.
std::string fdInfo(int fd)
{
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fdTarget(int fd)
{
    char target[256] = {};
    // readlink() does not terminate what it writes, so the string is built from the returned
    // length. For a closed descriptor the call fails with -1, and the empty result then matches no
    // expected target.
    ssize_t const length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool isOpen(int fd)
{
    // F_GETFD changes nothing and fails on a number that is not open, so it can probe a descriptor
    // without disturbing its owner.
    return fcntl(fd, F_GETFD) != -1;
}

// Two records tell a test what happened: the journal holds the calls the plug-in made and
// received, and the handler's batches hold what the host sent towards the engine. Both collect
// over time, so tests clear them just before the step they want to observe.
class ClapTimerSupportTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        ASSERT_TRUE(mJournal.isOpen());
        // Lines left by an earlier test would otherwise satisfy a wait or spoil a count in this
        // one.
        mJournal.clear();
    }

    void TearDown() override
    {
        // The instances go first, while the host and its loop still exist. Destroying them may
        // post further actions, so those are run before the base class takes the host down.
        destroyTestInstances(*mHost, mInstances);
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
    }

    ClapPluginInstance& created(std::string const& id, int32_t instanceId = 1)
    {
        SmartPtr<PluginInstance> instance =
            mHost->createPluginInstance({instanceId, PluginApi::CLAP, String(mPath.c_str()), String(id.c_str()), 48000,
                                         64, false, 0, String(), String()});
        // The pointer kept here holds the instance until TearDown(), even when a test destroys it
        // through the host earlier. That is why tests may still ask a destroyed instance for its
        // lists. The returned reference is to the instance, not to the vector's element, so
        // creating another one does not invalidate it.
        mInstances.emplace_back(dynamic_cast<ClapPluginInstance*>(instance.get()));
        return *mInstances.back();
    }

    // As the create request leaves it, so that its changes reach the engine.
    ClapPluginInstance& finished(std::string const& id)
    {
        // The order matters: creation is completed and its answers are sent first, and then the
        // batches are emptied, so a test that looks for a notification does not find one caused by
        // the creation.
        ClapPluginInstance& instance = created(id);
        finishCreation(instance, *mHandler);
        mHandler->sendPendingResponses();
        mHandler->mBatches.clear();
        return instance;
    }

    static clap_host_timer_support const* timers(ClapPluginInstance& instance)
    {
        // The table is fetched by get_extension(), the way a plug-in gets it, so the tests go
        // through the same C entry points and checks as plug-in code.
        clap_host const* host = instance.getClapHost();
        return static_cast<clap_host_timer_support const*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
    }

    static clap_host_posix_fd_support const* fds(ClapPluginInstance& instance)
    {
        clap_host const* host = instance.getClapHost();
        return static_cast<clap_host_posix_fd_support const*>(host->get_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
    }

    // Runs the host's epoll dispatch until `done` holds (or a generous bound passes).
    void waitUntil(std::function<bool()> const& done)
    {
        // The condition is tested before each wait, so one that already holds costs no time, and
        // there are at most 200 waits.
        for (int i = 0; i < 200 && !done(); ++i) {
            mHost->getEventLoop().wait(100);
        }
        // A failed ASSERT leaves this helper but not the test that called it; the caller's next
        // line still runs.
        ASSERT_TRUE(done());
    }

    Lines journal(std::string const& prefix) const { return mJournal.linesStartingWith(prefix); }

    // Searches for the name as a part of any line in any batch, so it tells that a notification
    // was sent, but not how often or with what content.
    bool batchesName(std::string const& name) const
    {
        for (Lines const& batch : mHandler->mBatches) {
            for (std::string const& line : batch) {
                if (line.find(name) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

    // Must stay declared ahead of mJournal: members are initialised in the order of their
    // declaration, and the journal is built from this path.
    std::string const mPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mPath};
    std::vector<SmartPtr<ClapPluginInstance>> mInstances;
};

TEST_F(ClapTimerSupportTest, aTimerIsATimerfdOfAtLeastSixteenMillisecondsCalledInsideAHostEvent)
{
    ClapPluginInstance& instance = finished(EFFECT + "/timers/at.timer=markdirty");
    clap_host const* host = instance.getClapHost();
    clap_id fast = CLAP_INVALID_ID;
    clap_id slow = CLAP_INVALID_ID;
    // A period of 1 ms is below the minimum and is raised to 16 ms, read back as (0, 16000000).
    // The 1500 ms period is kept and splits into 1 second and 500000000 nanoseconds.
    ASSERT_TRUE(timers(instance)->register_timer(host, 1, &fast));
    ASSERT_TRUE(timers(instance)->register_timer(host, 1500, &slow));

    // The timer id given to the plug-in is the descriptor number itself, so it can be looked up in
    // /proc directly.
    EXPECT_EQ(fdTarget(static_cast<int>(fast)), "anon_inode:[timerfd]");
    EXPECT_NE(fdInfo(static_cast<int>(fast)).find("it_interval: (0, 16000000)"), std::string::npos)
        << fdInfo(static_cast<int>(fast));
    EXPECT_NE(fdInfo(static_cast<int>(slow)).find("it_interval: (1, 500000000)"), std::string::npos)
        << fdInfo(static_cast<int>(slow));
    EXPECT_EQ(instance.getTimers(), (std::vector<int32_t>{static_cast<int32_t>(fast), static_cast<int32_t>(slow)}));

    // What the plug-in queues inside on_timer leaves when the host event ends.
    mHandler->mBatches.clear();
    waitUntil([&] { return !journal("on_timer").empty(); });
    // Both timers are running, but the one with 16 ms expires long before the one with 1500 ms, so
    // the first line in the journal has to carry its id.
    EXPECT_EQ(journal("on_timer").front(), "on_timer main id=" + std::to_string(fast));
    EXPECT_TRUE(batchesName("PluginModifiedNotification"));
    // The depth is back at 0 once the loop has returned, so the host event around the callback was
    // closed; otherwise later changes would stay queued.
    EXPECT_EQ(mHost->getEventDepth(), 0);

    // Removing the timer a second time makes its id unknown, which is refused and reported. The
    // invalid id is refused as well, but the total of one line shows that it adds no second
    // report.
    std::string const log = captureFd(1, [&] {
        EXPECT_TRUE(timers(instance)->unregister_timer(host, slow));
        EXPECT_FALSE(timers(instance)->unregister_timer(host, slow));
        EXPECT_FALSE(timers(instance)->unregister_timer(host, CLAP_INVALID_ID));
    });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: clap_host_event_loop.unregister_timer() was called with an unknown "
                           "timer_id: " +
                               std::to_string(slow)),
              1u)
        << log;
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: "), 1u) << log;
    EXPECT_EQ(instance.getTimers(), (std::vector<int32_t>{static_cast<int32_t>(fast)}));

    EXPECT_TRUE(timers(instance)->unregister_timer(host, fast));
    EXPECT_TRUE(instance.getTimers().empty());
}

TEST_F(ClapTimerSupportTest, aTimerUnregisteredInsideItsCallbackFiresNoMore)
{
    // The two periods differ so that the journal can tell the registrations apart: 16 comes from
    // the creation, and 20 can only come from inside the callback. Waiting for the 20 therefore
    // proves that the callback has removed its own timer and gone on to add another.
    ClapPluginInstance& instance = created(EFFECT + "/timers/at.init=timer:16/at.timer=untimer,timer:20");
    ASSERT_EQ(instance.getTimers().size(), 1u);
    int const first = instance.getTimers().front();
    waitUntil([&] { return !journal("register_timer main 20").empty(); });
    EXPECT_EQ(journal("unregister_timer"), (Lines{"unregister_timer main " + std::to_string(first) + " -> 1"}));
    EXPECT_EQ(instance.getTimers().size(), 1u);
}

TEST_F(ClapTimerSupportTest, descriptorsAreWatchedWithTheirFlagsMappedBothWaysAndNeverClosed)
{
    ClapPluginInstance& instance = finished(EFFECT + "/fds/at.fd=markdirty");
    clap_host const* host = instance.getClapHost();
    // The initial count of 1 makes the descriptor readable from the start. Nobody reads it in this
    // test, so it stays readable and either direction can be awaited without further writes.
    int const fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);

    // An eventfd is always writable; readable while its count is not zero.
    ASSERT_TRUE(fds(instance)->register_fd(host, fd, CLAP_POSIX_FD_WRITE));
    EXPECT_EQ(instance.getPosixFds(), (std::vector<int32_t>{fd}));
    mHandler->mBatches.clear();
    waitUntil([&] { return !journal("on_fd").empty(); });
    // The flags are mapped to epoll's events on registration and back for the callback: a watch
    // for writing reports 2, the value of CLAP_POSIX_FD_WRITE.
    EXPECT_EQ(journal("on_fd").front(), "on_fd main fd=" + std::to_string(fd) + " flags=2");
    EXPECT_TRUE(batchesName("PluginModifiedNotification"));

    ASSERT_TRUE(fds(instance)->modify_fd(host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR));
    // Cleared after the change, so that the lines with flags=2 from the first watch cannot end the
    // wait. The new watch asks for reading and errors but gets flags=1, since only the condition
    // that occurred is passed on.
    mJournal.clear();
    waitUntil([&] { return !journal("on_fd").empty(); });
    EXPECT_EQ(journal("on_fd").front(), "on_fd main fd=" + std::to_string(fd) + " flags=1");

    EXPECT_TRUE(fds(instance)->unregister_fd(host, fd));
    EXPECT_TRUE(instance.getPosixFds().empty());
    // Unregistering ends the watch but leaves the descriptor open, because it belongs to whoever
    // registered it. The test closes it itself.
    EXPECT_TRUE(isOpen(fd));
    close(fd);
}

TEST_F(ClapTimerSupportTest, misuseIsRefusedAndReportedOncePerKind)
{
    ClapPluginInstance& plain = created(EFFECT, 1);
    ClapPluginInstance& both = created(EFFECT + "/timers/fds", 2);
    int const fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The descriptor has to be registered first, so that registering it again below reaches the
    // duplicate check instead of succeeding.
    ASSERT_TRUE(fds(both)->register_fd(both.getClapHost(), fd, CLAP_POSIX_FD_READ));

    struct Case {
        ClapPluginInstance& instance;
        std::function<bool(clap_host const*)> call;
        std::string message;
    };
    auto const t = [](ClapPluginInstance& instance) { return timers(instance); };
    auto const f = [](ClapPluginInstance& instance) { return fds(instance); };
    clap_id id = 0;
    // The messages are compared letter by letter, with their odd wording and the differing
    // interface names, so a change to the host's texts must be made here too. `plain` lacks both
    // plug-in interfaces and meets that check first; `both` has them and gets as far as the checks
    // on the descriptor.
    Case const cases[] = {
        {plain, [&](clap_host const* h) { return t(plain)->register_timer(h, 16, &id); },
         "clap_host_event_loop.register_timer() was called but the plugin do not provide clap_plugin_timer_support "
         "interface"},
        {plain, [&](clap_host const* h) { return t(plain)->unregister_timer(h, 3); },
         "clap_host_event_loop.unregister_timer() was called but the plugin do not provide "
         "clap_plugin_timer_support interface"},
        {plain, [&](clap_host const* h) { return f(plain)->register_fd(h, fd, 1); },
         "clap_host_posix_fd_support.register_fd() was called but the plugin do not provide "
         "clap_plugin_posix_fd_support interface"},
        {plain, [&](clap_host const* h) { return f(plain)->modify_fd(h, fd, 1); },
         "clap_host_posix_fd_support.modify_fd() was called but the plugin do not provide "
         "clap_plugin_posix_fd_support interface"},
        {plain, [&](clap_host const* h) { return f(plain)->unregister_fd(h, fd); },
         "clap_host_posix_fd_support.unregister_fd() was called but the plugin do not provide "
         "clap_plugin_posix_fd_support interface"},
        {both, [&](clap_host const* h) { return f(both)->register_fd(h, -1, 1); },
         "Plugin called clap_host_posix_fd_support.register_fd with an invalid fd: -1"},
        {both, [&](clap_host const* h) { return f(both)->modify_fd(h, -1, 1); },
         "Plugin called clap_host_event_loop.modify_fd with an invalid fd: -1"},
        {both, [&](clap_host const* h) { return f(both)->unregister_fd(h, -1); },
         "Plugin called clap_host_event_loop.unregister_fd with an invalid fd: -1"},
        {both, [&](clap_host const* h) { return f(both)->register_fd(h, fd, 2); },
         "clap_host_posix_fd_support.register_fd() was called twice for the same file descriptor: " +
             std::to_string(fd)},
        {both, [&](clap_host const* h) { return f(both)->modify_fd(h, 9999, 1); },
         "clap_host_event_loop.modify_fd() was with an unknown file descriptor: 9999"},
        {both, [&](clap_host const* h) { return f(both)->unregister_fd(h, 9999); },
         "clap_host_event_loop.unregister_fd() was with an unknown file descriptor: 9999"},
    };
    // Each call is made twice and must fail both times, yet its message may appear once. The
    // invalid and the duplicate descriptor are both register_fd() calls on the same instance, and
    // each still gets its own report, so the limit applies per kind of misuse, not per function.
    for (Case const& c : cases) {
        std::string const log = captureFd(1, [&] {
            EXPECT_FALSE(c.call(c.instance.getClapHost())) << c.message;
            EXPECT_FALSE(c.call(c.instance.getClapHost())) << c.message;
        });
        EXPECT_EQ(countOf(log, "Plug-in misbehaving: " + c.message), 1u) << log;
    }
    EXPECT_TRUE(plain.getTimers().empty());
    // The refused calls must leave the earlier registration as it was: the failed duplicate
    // neither adds a second entry nor removes the first.
    EXPECT_EQ(both.getPosixFds(), (std::vector<int32_t>{fd}));
    EXPECT_TRUE(fds(both)->unregister_fd(both.getClapHost(), fd));
    close(fd);
}

TEST_F(ClapTimerSupportTest, aCallOffTheMainThreadIsRefusedWithoutTouchingTheLists)
{
    // The instance is created inside the capture because the plug-in makes these calls while it is
    // being initialised; the reports would be over before a later capture began.
    std::string const log = captureFd(1, [&] {
        ClapPluginInstance& instance = created(EFFECT + "/timers/fds/at.init=own:timer:16,own:eventfd");
        EXPECT_TRUE(instance.getTimers().empty());
        EXPECT_TRUE(instance.getPosixFds().empty());
    });
    // The second word of a journal line names the thread: "own" here, where the other tests see
    // "main". The call returned 0 and left the id at 0.
    EXPECT_EQ(journal("register_timer"), (Lines{"register_timer own 16 -> 0 id=0"}));
    EXPECT_EQ(journal("register_fd").size(), 1u);
    EXPECT_NE(journal("register_fd").front().find(" -> 0"), std::string::npos);
    // Both functions report under the same interface name, and the text is matched with its
    // spelling as the host prints it.
    for (char const* name : {"register_timer", "register_fd"}) {
        EXPECT_EQ(countOf(log, std::string("Plugin called clap_host_event_loop.") + name +
                                   "() on the wrong thread, is must be called on the main thraed."),
                  1u)
            << log;
    }
}

TEST_F(ClapTimerSupportTest, aDescriptorTheHostWatchesItselfIsRefusedAndStaysTheHosts)
{
    int const hostFd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    int hostCalls = 0;
    // An epoll set takes a descriptor once, so the plug-in's attempt to register the same one has
    // to fail. The callback reads the count back to zero; otherwise the descriptor would stay
    // readable and hostCalls would go past 1.
    mHost->getEventLoop().addFd(hostFd, EPOLLIN, [&](uint32_t) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t const read = ::read(hostFd, &count, sizeof count);
        ++hostCalls;
    });
    ClapPluginInstance& instance = created(EFFECT + "/fds");
    std::string const log = captureFd(1, [&] {
        EXPECT_FALSE(fds(instance)->register_fd(instance.getClapHost(), hostFd, CLAP_POSIX_FD_READ));
    });
    EXPECT_NE(log.find("Plug-in misbehaving: clap_host_posix_fd_support.register_fd() was called for a file "
                       "descriptor the host cannot watch: " +
                       std::to_string(hostFd)),
              std::string::npos)
        << log;
    EXPECT_TRUE(instance.getPosixFds().empty());
    // Destroying the plug-in must not remove the host's own watch. The loop has not run since that
    // watch was added, so the single call awaited next can only arrive after the instance is gone.
    mHost->destroyPluginInstance(instance);
    waitUntil([&] { return hostCalls == 1; });
    EXPECT_TRUE(journal("on_fd").empty());
    mHost->getEventLoop().removeFd(hostFd);
    close(hostFd);
}

TEST_F(ClapTimerSupportTest, registrationsLeftAtShutdownAreReportedOnceAndReleased)
{
    ClapPluginInstance& instance = created(EFFECT + "/timers/fds/at.init=timer:16,timer:16,eventfd");
    ASSERT_EQ(instance.getTimers().size(), 2u);
    ASSERT_EQ(instance.getPosixFds().size(), 1u);
    // Copied before the destruction, which empties the instance's list; the numbers are needed
    // afterwards to see what became of the descriptors.
    std::vector<int32_t> const timerFds = instance.getTimers();
    std::string const log = captureFd(1, [&] { mHost->destroyPluginInstance(instance); });
    // Two timers were left behind but the report comes once, as it covers the kind of registration
    // and not the single timer.
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: the plugin did not unregister timers using "
                           "clap_timer_support.unregister()"),
              1u)
        << log;
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: the plugin did not unregister file descriptors using "
                           "clap_fd_support.unregister()"),
              1u)
        << log;
    EXPECT_TRUE(instance.getTimers().empty());
    EXPECT_TRUE(instance.getPosixFds().empty());
    for (int32_t fd : timerFds) {
        // The target is checked, not whether the number is open, since a closed number may already
        // have been given to some other file.
        EXPECT_NE(fdTarget(fd), "anon_inode:[timerfd]");
    }
    // Nothing of the instance is left on the loop: a short wait dispatches nothing of it.
    mJournal.clear();
    mHost->getEventLoop().wait(50);
    // The prefix covers both on_timer and on_fd, so one check rules out either callback reaching
    // the destroyed instance.
    EXPECT_TRUE(journal("on_").empty());
}

// --- The editor ------------------------------------------------------------------------------------------

class ClapEditorTest : public ClapTimerSupportTest {
protected:
    // Opens the editor at scale 1.0 on a display of 1280 x 800, which the centring check of the
    // zam editor depends on. With parent 0 there is no engine window to attach to; the floating
    // test passes one.
    static void open(ClapPluginInstance& instance, uint32_t parent = 0)
    {
        instance.openGUI(parent, String("Title"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 800);
    }

    static clap_host_gui const* gui(ClapPluginInstance& instance)
    {
        clap_host const* host = instance.getClapHost();
        return static_cast<clap_host_gui const*>(host->get_extension(host, CLAP_EXT_GUI));
    }

    // The number of timerfds this process holds.
    static int timerFdCount()
    {
        int count = 0;
        if (DIR* directory = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(directory)) {
                // Entries starting with a dot are not numbers and are skipped. The directory's own
                // descriptor is listed as well but has a different target. Tests compare the count
                // before and after a step, as the process may hold other timerfds.
                if (entry->d_name[0] != '.' && fdTarget(atoi(entry->d_name)) == "anon_inode:[timerfd]") {
                    ++count;
                }
            }
            closedir(directory);
        }
        return count;
    }
};

TEST_F(ClapEditorTest, theEditorIsOfferedOnlyForACompleteX11GuiAndFloatsWhenThePluginPrefersIt)
{
    struct Case {
        std::string options;
        bool hasEditor;
        bool floating;
    };
    // A plug-in that supports both kinds gets an embedded editor unless it prefers a floating one.
    // The one with "guinotitle" has a gui, but not a complete one, and is treated like a plug-in
    // that has none.
    Case const cases[] = {
        {"/gui=embedded", true, false},
        {"/gui=floating", true, true},
        {"/gui=both", true, false},
        {"/gui=embedded/guiprefer=floating", true, true},
        {"/gui=both/guinotitle", false, false},
        {"", false, false},
    };
    int32_t id = 1;
    for (Case const& c : cases) {
        ClapPluginInstance& instance = created(EFFECT + c.options, id++);
        EXPECT_EQ(instance.hasEditor(), c.hasEditor) << c.options;
        EXPECT_EQ(instance.prefersFloatingEditor(), c.floating) << c.options;
        EXPECT_TRUE(instance.supportsEditorDpiScaling());
    }
    // Probed once (embedded, floating) per instance with a usable gui.
    EXPECT_EQ(journal("gui.is_api_supported").size(), 8u);
}

TEST_F(ClapEditorTest, anEmbeddedEditorLivesInTheEditorWindowAndFollowsThePluginsRequests)
{
    ClapPluginInstance& instance = finished(EFFECT + "/gui=embedded");
    mJournal.clear();
    open(instance);
    ASSERT_NE(instance.getEditorWindow(), nullptr);
    EXPECT_TRUE(instance.isGuiCreated());
    EXPECT_EQ(instance.getEditorWindow()->getWidth(), 400);
    EXPECT_EQ(instance.getEditorWindow()->getHeight(), 300);
    // The last field is the floating flag: 0 for an embedded editor, 1 in the floating test.
    EXPECT_EQ(journal("gui.create"), (Lines{"gui.create main x11 0"}));
    EXPECT_EQ(journal("gui.set_parent").size(), 1u);
    EXPECT_TRUE(journal("gui.set_scale").empty()); // 1.0 is what the plug-in starts with

    instance.setEditorContentScaleFactor(2.0);
    instance.setEditorContentScaleFactor(2.0);
    // Two calls with the same factor leave one line, so a factor the plug-in already has is not
    // sent again. The same rule explains why opening at 1.0 sent nothing.
    EXPECT_EQ(journal("gui.set_scale"), (Lines{"gui.set_scale main 2"}));

    // Not resizable: the window takes the size, the plug-in is not asked.
    clap_host const* host = instance.getClapHost();
    // On the main thread the request is carried out before it returns, so the new width is there
    // without running pending actions. A request from another thread is only posted.
    EXPECT_TRUE(gui(instance)->request_resize(host, 800, 300));
    EXPECT_EQ(instance.getEditorWindow()->getWidth(), 800);
    EXPECT_TRUE(journal("gui.set_size").empty());

    std::string const log = captureFd(1, [&] {
        // One width lies below the accepted range and one above it. Both are refused before the
        // window is touched, so it keeps the 800 from the last valid request.
        EXPECT_FALSE(gui(instance)->request_resize(host, 5, 300));
        EXPECT_FALSE(gui(instance)->request_resize(host, 16001, 300));
    });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: Plugin called clap_host_gui->request_resize() with an invalid "
                           "size: 5 x 300"),
              1u)
        << log;
    EXPECT_EQ(instance.getEditorWindow()->getWidth(), 800);

    // closed(false) only hides: a later show request maps the window again.
    gui(instance)->closed(host, false);
    EXPECT_TRUE(instance.isEditorHidden());
    // Emptied after the hiding, so that the count of one covers the show request alone.
    mJournal.clear();
    EXPECT_TRUE(gui(instance)->request_show(host));
    EXPECT_FALSE(instance.isEditorHidden());
    EXPECT_EQ(journal("gui.show").size(), 1u);
    EXPECT_TRUE(gui(instance)->request_hide(host));
    EXPECT_TRUE(instance.isEditorHidden());
    EXPECT_EQ(journal("gui.hide").size(), 1u);

    // The editor is hidden at this point but still exists. Closing must work from that state too,
    // and destroys the plug-in's gui exactly once.
    instance.closeEditor();
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    EXPECT_FALSE(instance.isGuiCreated());
    EXPECT_EQ(journal("gui.destroy").size(), 1u);
}

TEST_F(ClapEditorTest, aResizeRequestedFromAWorkerThreadIsAnsweredAtOnceAndAppliedOnTheMainThread)
{
    ClapPluginInstance& instance = finished(EFFECT + "/gui=embedded/guiresize");
    open(instance);
    ASSERT_NE(instance.getEditorWindow(), nullptr);
    mJournal.clear();
    bool answer = false;
    // Joining at once makes `answer` safe to read and proves that the request does not wait for
    // the main thread, which is blocked in join() at that moment. The width stays 400 until the
    // posted action is run.
    std::thread([&] { answer = gui(instance)->request_resize(instance.getClapHost(), 800, 300); }).join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(instance.getEditorWindow()->getWidth(), 400);
    mHost->runPendingActions();
    EXPECT_EQ(instance.getEditorWindow()->getWidth(), 800);
    // Unlike the editor that cannot be resized, this one is told its new size, and on the main
    // thread although the request came from another.
    EXPECT_EQ(journal("gui.set_size"), (Lines{"gui.set_size main 800x300"}));

    // The constraint of a resizable editor.
    int32_t width = 405;
    int32_t height = 20;
    // The arguments go in as the wanted size and come back as the allowed one: 405 is lowered to
    // 400 and 20 is raised to 100.
    EXPECT_TRUE(instance.constrainEditorSize(width, height));
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 100);
    bool preserve = false;
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    EXPECT_TRUE(instance.getEditorResizeHints(preserve, numerator, denominator));
    EXPECT_TRUE(preserve);
    EXPECT_EQ(numerator, 2u);
    EXPECT_EQ(denominator, 1u);

    // closed(true): the editor is gone and the engine hears of it.
    std::thread([&] { gui(instance)->closed(instance.getClapHost(), true); }).join();
    // The notice came from another thread, so nothing has changed until the pending actions run.
    // The engine's notification is then still waiting and has to be sent before the batches can
    // show it.
    mHost->runPendingActions();
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    EXPECT_FALSE(instance.isGuiCreated());
    mHandler->sendPendingResponses();
    EXPECT_TRUE(batchesName("PluginWindowClosedNotification"));
}

TEST_F(ClapEditorTest, aFloatingEditorIsTransientForTheEnginesWindowAndHasNoWindowOfOurs)
{
    ClapPluginInstance& instance = finished(EFFECT + "/gui=floating");
    mJournal.clear();
    // The 77 only has to arrive unchanged at set_transient(). A floating editor is a window of the
    // plug-in's own, so the number is passed along as the window to stay above, not used as a
    // parent.
    open(instance, 77);
    EXPECT_TRUE(instance.isFloatingEditorOpen());
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
    EXPECT_EQ(journal("gui.create"), (Lines{"gui.create main x11 1"}));
    EXPECT_EQ(journal("gui.set_transient"), (Lines{"gui.set_transient main 77"}));
    EXPECT_EQ(journal("gui.suggest_title"), (Lines{"gui.suggest_title main Title"}));
    EXPECT_EQ(journal("gui.show").size(), 1u);

    std::string const log = captureFd(1, [&] {
        // Refused although the editor is open, because there is no host window to resize. It is
        // reported with the same text as a request without any gui.
        EXPECT_FALSE(gui(instance)->request_resize(instance.getClapHost(), 800, 300));
    });
    EXPECT_EQ(countOf(log, "Plugin called clap_host_gui->request_resize() but do not have an opened gui"), 1u) << log;

    instance.closeEditor();
    EXPECT_FALSE(instance.isFloatingEditorOpen());
    EXPECT_EQ(journal("gui.destroy").size(), 1u);
}

TEST_F(ClapEditorTest, requestsWithoutAnOpenedGuiAreRefusedAndReportedOnceEach)
{
    ClapPluginInstance& instance = finished(EFFECT + "/gui=embedded");
    clap_host const* host = instance.getClapHost();
    std::string const log = captureFd(1, [&] {
        // The second round repeats the four misuses, so the counts at the end show that each kind
        // is reported once and not once per call.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(gui(instance)->request_resize(host, 800, 300));
            EXPECT_FALSE(gui(instance)->request_show(host));
            EXPECT_FALSE(gui(instance)->request_hide(host));
            gui(instance)->closed(host, true);
        }
        // Posted from another thread: accepted, and dropped silently.
        std::thread([&] { EXPECT_TRUE(gui(instance)->request_show(host)); }).join();
        // Run inside the capture so that a report made while the posted request is dropped would
        // be counted. The count of one for request_show belongs to the earlier call on the main
        // thread.
        mHost->runPendingActions();
    });
    for (char const* call : {"request_resize", "request_show", "request_hide", "closed"}) {
        EXPECT_EQ(countOf(log, std::string("Plug-in misbehaving: Plugin called clap_host_gui->") + call +
                                   "() but do not have an opened gui"),
                  1u)
            << log;
    }
}

TEST_F(ClapEditorTest, zamEditorsEmbedAtTheirOwnSizeAndRunATimerOnlyWhileShown)
{
    // A 64-bit process cannot load 32-bit libraries, so the test needs a build with 4-byte
    // pointers as well as the installed plug-ins.
    if (sizeof(void*) != 4 || zamClapLibraries().empty()) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    SmartPtr<PluginInstance> created =
        mHost->createPluginInstance({1, PluginApi::CLAP, String("/usr/lib/clap/ZamComp.clap"),
                                     String("urn:zamaudio:ZamComp"), 48000, 64, false, 0, String(), String()});
    auto& instance = dynamic_cast<ClapPluginInstance&>(*created);
    // This instance does not come from the fixture's created(), so it is added by hand; otherwise
    // TearDown() would not destroy it.
    mInstances.emplace_back(&instance);
    ASSERT_TRUE(instance.hasEditor());
    EXPECT_FALSE(instance.prefersFloatingEditor());
    EXPECT_FALSE(instance.isEditorResizable());
    // Taken before the editor is opened, so that the one timer it adds, and its removal on
    // closing, show up as a difference in the descriptors really held and not just in the
    // instance's list.
    int const before = timerFdCount();
    std::string const log = captureFd(1, [&] {
        open(instance);
        ASSERT_NE(instance.getEditorWindow(), nullptr);
        EXPECT_EQ(instance.getEditorWindow()->getWidth(), 800);
        EXPECT_EQ(instance.getEditorWindow()->getHeight(), 107);
        int32_t x = 0;
        int32_t y = 0;
        instance.getEditorWindow()->getPosition(x, y);
        // The integer results are 240 for x and 346 for y, where 693 / 2 is rounded down.
        EXPECT_EQ(x, (1280 - 800) / 2); // centred on the display the engine named
        EXPECT_EQ(y, (800 - 107) / 2);
        EXPECT_EQ(instance.getTimers().size(), 1u);
        EXPECT_EQ(timerFdCount(), before + 1);
        // The editor repaints from its timer on the host's loop.
        for (int i = 0; i < 5; ++i) {
            mHost->getEventLoop().wait(100);
        }
        instance.closeEditor();
    });
    EXPECT_TRUE(instance.getTimers().empty());
    EXPECT_EQ(timerFdCount(), before);
    // The capture spans opening, repainting and closing, so a report from any of these steps fails
    // the test.
    EXPECT_EQ(log.find("misbehaving"), std::string::npos) << log;
}

} // namespace
