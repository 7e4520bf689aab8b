// How a real Hostrig "host" process ends when it is told to at awkward moments: before
// its host exists, while it waits for the engine's pipes or writes to an engine that
// does not read, when the engine itself dies, while a plug-in never returns from its
// audio call, and when a failure escapes the main loop. And the main loop's wake-up
// descriptor once the loop has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/NamedPipe.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/OutputStream.h"
#include "base/core/SharedMemory.h"
#include "base/core/StandardStreams.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/host/PluginHost.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"
#include "support/vst3/TestVst3Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::readWholeFile;

namespace {

using namespace std::chrono_literals;

std::string program()
{
    char const* path = getenv("HOSTRIG_PROGRAM");
    return path != nullptr ? path : "";
}

std::string uniqueName(char const* what)
{
    static std::atomic<int> counter{0};
    return std::string("shutdown-test-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::string temporaryPath(char const* what)
{
    std::string path = std::string("/tmp/hostrig-") + what + "-XXXXXX";
    int const fd = mkstemp(path.data());
    close(fd);
    return path;
}

// Polls a condition until it holds (a generous bound against hangs, not a timing check).
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 30s)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The engine's ends made by hand: the main pipe pair's FIFOs and the shared memory,
// with nothing that reads or accepts unless a test does so itself.
struct EngineEnds {
    std::string connection = uniqueName("connection");
    SmartPtr<base::core::SharedMemory> memory =
        base::core::SharedMemory::create(PluginAudioThreadContextManager::getSegmentSize(1));
    SmartPtr<base::core::NamedServerPipe> server =
        base::core::NamedServerPipe::create(PluginHost::getMainName(String(connection.c_str())), true, true);

    ~EngineEnds()
    {
        if (server) {
            server->close();
        }
    }

    std::vector<std::string> hostArguments(std::string const& options = "") const
    {
        std::vector<std::string> arguments{program(), "host", "shutdown", connection, "1", "44100", "256",
                                           "not-dpi-aware", memory->getName().getStdString()};
        if (!options.empty()) {
            arguments.push_back(options);
        }
        return arguments;
    }
};

// A Hostrig process of this test with its standard output and error in one file.
class HostProcess {
public:
    explicit HostProcess(std::vector<std::string> const& arguments, std::vector<std::string> const& env = {})
        : mOutputPath(temporaryPath("shutdown-out"))
    {
        mPid = fork();
        if (mPid == 0) {
            int const fd = open(mOutputPath.c_str(), O_WRONLY);
            dup2(fd, 1);
            dup2(fd, 2);
            for (std::string const& entry : env) {
                putenv(strdup(entry.c_str()));
            }
            execOrExit(arguments);
        }
    }
    ~HostProcess()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        unlink(mOutputPath.c_str());
    }

    pid_t pid() const { return mPid; }
    std::string output() const { return readWholeFile(mOutputPath); }
    bool waitForOutput(std::string const& text)
    {
        return waitFor([&] { return output().find(text) != std::string::npos; });
    }
    // Where the main thread waits in the kernel ("wait_for_partner": opening a FIFO;
    // "pipe_write" or "anon_pipe_write", depending on the kernel: writing to a full one).
    std::string waitChannel() const { return readWholeFile("/proc/" + std::to_string(mPid) + "/wchan"); }
    bool waitForWaitChannel(std::string const& part)
    {
        return waitFor([&] { return waitChannel().find(part) != std::string::npos; });
    }
    // The exit status (128 + signal for a signal), or -1 when it still runs at the end.
    int waitForExit(std::chrono::milliseconds limit = 30s)
    {
        int status = 0;
        if (!waitFor([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, limit)) {
            return -1;
        }
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string mOutputPath;
    pid_t mPid = -1;
};

class HostrigShutdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        ASSERT_FALSE(program().empty());
    }
};

// The thread sanitizer runs a signal's handler only once the thread the kernel gave the
// signal to passes through one of its interceptors. A host thread blocked in open() of
// a FIFO, in write() to a full one or in the wait for a dialog program never does, so
// the shutdown these tests send while the host waits there never starts.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_SIGNALS_WAIT_FOR_A_BLOCKED_THREAD() \
    GTEST_SKIP() << "the thread sanitizer holds a signal back while its thread is blocked in a system call"
#else
#define SKIP_WHERE_SIGNALS_WAIT_FOR_A_BLOCKED_THREAD()
#endif

} // namespace

TEST_F(HostrigShutdownTest, aSignalBeforeTheHostExistsIsHonouredOnceItDoes)
{
    SKIP_WHERE_SIGNALS_WAIT_FOR_A_BLOCKED_THREAD();
    // The "debug" option asks a dialog program before the host is made: this one
    // holds the process there, with its shutdown signals already routed, until told.
    std::string const ready = temporaryPath("dialog-ready");
    std::string const go = ready + ".go";
    std::string const dialog = temporaryPath("dialog");
    unlink(ready.c_str());
    {
        std::ofstream script(dialog);
        script << "#!/bin/sh\ntouch " << ready << "\nwhile [ ! -e " << go << " ]; do sleep 0.01; done\nexit 104\n";
    }
    chmod(dialog.c_str(), 0755);

    EngineEnds engine;
    HostProcess host(engine.hostArguments("debug"), {"MESSAGE_DIALOG_COMMAND=" + dialog});
    ASSERT_TRUE(waitFor([&] { return access(ready.c_str(), F_OK) == 0; })) << host.output();
    kill(host.pid(), SIGTERM);
    EXPECT_TRUE(host.waitForOutput("Trying to request plug-in host process shutdown without a plug-in host"))
        << host.output();
    std::ofstream{go};

    EXPECT_EQ(host.waitForExit(), 0) << host.output();
    std::string const output = host.output();
    EXPECT_NE(output.find("PluginHost: Requesting shutdown"), std::string::npos) << output;
    EXPECT_NE(output.find("PluginHost: platform run loop finished"), std::string::npos) << output;
    for (std::string const& path : {ready, go, dialog}) {
        unlink(path.c_str());
    }
}

TEST_F(HostrigShutdownTest, aParentThatDiesBeforeTheParentDeathSignalIsAskedForEndsTheHost)
{
    // The parent traces the host and dies while the host is held at the entry of its
    // prctl(PR_SET_PDEATHSIG) call: the signal is asked for only after the death, so no
    // signal comes, and only the check that follows can tell.
    EngineEnds engine; // FIFOs that nobody opens: a host that goes on waits forever
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int hostPipe[2];
    ASSERT_EQ(pipe(hostPipe), 0);
    pid_t const parent = fork();
    if (parent == 0) {
        pid_t const hostPid = fork();
        if (hostPid == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            execOrExit(engine.hostArguments());
        }
        ssize_t const written = write(hostPipe[1], &hostPid, sizeof(hostPid));
        (void)written;
        int status = 0;
        waitpid(hostPid, &status, 0); // stopped at the exec
        for (;;) {
            if (ptrace(PTRACE_SYSCALL, hostPid, nullptr, nullptr) != 0 || waitpid(hostPid, &status, 0) != hostPid ||
                !WIFSTOPPED(status)) {
                _exit(3);
            }
            user_regs_struct registers{};
            ptrace(PTRACE_GETREGS, hostPid, nullptr, &registers);
#if defined(__i386__)
            long const call = registers.orig_eax;
            long const option = registers.ebx;
#else
            long const call = static_cast<long>(registers.orig_rax);
            long const option = static_cast<long>(registers.rdi);
#endif
            if (call == SYS_prctl && option == PR_SET_PDEATHSIG) {
                _exit(0); // the tracer's death lets the host go on into the call
            }
        }
    }
    pid_t hostPid = -1;
    ASSERT_EQ(read(hostPipe[0], &hostPid, sizeof(hostPid)), static_cast<ssize_t>(sizeof(hostPid)));
    close(hostPipe[0]);
    close(hostPipe[1]);
    int parentStatus = 0;
    bool const parentEnded = waitFor([&] { return waitpid(parent, &parentStatus, WNOHANG) == parent; });
    if (!parentEnded) {
        kill(parent, SIGKILL);
        waitpid(parent, &parentStatus, 0);
    }
    int status = 0;
    bool const ended = waitFor([&] { return waitpid(hostPid, &status, WNOHANG) == hostPid; });
    if (!ended) {
        kill(hostPid, SIGKILL);
        waitpid(hostPid, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(parentEnded) << "the tracer never saw the prctl call";
    ASSERT_TRUE(WIFEXITED(parentStatus) && WEXITSTATUS(parentStatus) == 0) << "the prctl call was not seen";
    EXPECT_TRUE(ended) << "the host went on without its parent";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
}

TEST_F(HostrigShutdownTest, waitingForTheEnginesPipesGivesWayToAShutdownSignal)
{
    SKIP_WHERE_SIGNALS_WAIT_FOR_A_BLOCKED_THREAD();
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The engine made its FIFOs and never opens them.
        EngineEnds engine;
        HostProcess host(engine.hostArguments());
        ASSERT_TRUE(host.waitForWaitChannel("wait_for_partner")) << host.waitChannel() << host.output();
        kill(host.pid(), signal);
        EXPECT_EQ(host.waitForExit(), 0) << host.output();
        std::string const output = host.output();
        EXPECT_NE(output.find("PluginHost: Requesting shutdown"), std::string::npos) << output;
        EXPECT_NE(output.find("PluginHost: platform run loop finished"), std::string::npos) << output;
    }
}

TEST_F(HostrigShutdownTest, aSignalWhileWritingToAnEngineThatDoesNotReadEndsWithOneWithinTheBound)
{
    SKIP_WHERE_SIGNALS_WAIT_FOR_A_BLOCKED_THREAD();
    EngineEnds engine;
    auto accepted = std::async(std::launch::async, [&] { return engine.server->accept(nullptr); });
    HostProcess host(engine.hostArguments());
    ASSERT_EQ(accepted.wait_for(30s), std::future_status::ready) << host.output();
    SmartPtr<base::core::NamedPipe> pipe = accepted.get();

    // 65536 pings answered in one response batch of some 320 KB: far more than the
    // pipe holds, and the engine reads none of it.
    RequestBatchBytes pings;
    for (int32_t id = 1; id <= 65536; ++id) {
        pings.request(EngineRequestType::PING).int32(id);
    }
    std::vector<uint8_t> const bytes = pings.bytes();
    pipe->getOutputStream()->writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    pipe->getOutputStream()->flush();
    ASSERT_TRUE(host.waitForWaitChannel("pipe_write")) << host.waitChannel() << host.output();

    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.waitForExit(), 1) << host.output();
    std::string const output = host.output();
    EXPECT_NE(output.find("PluginHost: Did not shutdown cleanly within 10 seconds - exiting..."), std::string::npos)
        << output;
    EXPECT_NE(output.find("PluginHost: exiting with code 1"), std::string::npos) << output;
}

TEST_F(HostrigShutdownTest, theEnginesDeathAlwaysEndsTheHostWithOne)
{
    // The engine is the host's parent: its death both ends the pipe and sends the
    // parent-death signal, and the two race inside the host. Mostly the request reader
    // meets the end first. The first round holds the reader (ptrace) until the main
    // loop has ended for the signal, the other order. In the second the end comes well
    // after the signal, as when a dying engine's last thread lets go of the pipe after
    // its thread that started the host has gone: a process of the engine's keeps the
    // pipe open until the host's main loop has ended. The third holds the reader as the
    // first does, and the engine leaves its FIFO files behind, which the host's shutdown
    // then holds open too. In the fourth the engine's thread that started the host ends
    // once the host is connected, which sends the parent-death signal while the engine
    // still lives; the engine dies once the host's main loop has ended. The rest let the
    // race run.
    prctl(PR_SET_CHILD_SUBREAPER, 1); // the orphaned host comes back to this process
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        bool const leaveFiles = round == 2;
        bool const holdReader = round == 0 || leaveFiles;
        bool const endAfterSignal = round == 1;
        bool const launcherEnds = round == 3;
        EngineEnds engine;
        std::string const outputPath = temporaryPath("engine-death-out");
        int connected[2];
        int die[2];
        ASSERT_EQ(pipe(connected), 0);
        ASSERT_EQ(pipe(die), 0);
        pid_t const engineProcess = fork();
        if (engineProcess == 0) {
            auto startHost = [&] {
                pid_t const pid = fork();
                if (pid == 0) {
                    int const fd = open(outputPath.c_str(), O_WRONLY);
                    dup2(fd, 1);
                    dup2(fd, 2);
                    execOrExit(engine.hostArguments());
                }
                return pid;
            };
            pid_t hostPid = -1;
            int release[2] = {-1, -1};
            std::thread launcher;
            if (launcherEnds) {
                if (pipe(release) != 0) {
                    _exit(2);
                }
                std::promise<pid_t> started;
                std::future<pid_t> startedPid = started.get_future();
                // Spawned, not forked: the fork handlers of this process's libraries
                // expect the thread that forked the engine.
                launcher = std::thread([&] {
                    std::vector<std::string> const arguments = engine.hostArguments();
                    std::vector<char*> argv;
                    for (std::string const& argument : arguments) {
                        argv.push_back(const_cast<char*>(argument.c_str()));
                    }
                    argv.push_back(nullptr);
                    posix_spawn_file_actions_t actions;
                    posix_spawn_file_actions_init(&actions);
                    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY, 0);
                    posix_spawn_file_actions_adddup2(&actions, 1, 2);
                    pid_t pid = -1;
                    bool const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
                    started.set_value(spawned ? pid : -1);
                    posix_spawn_file_actions_destroy(&actions);
                    char go = 0;
                    ssize_t const got = read(release[0], &go, 1);
                    (void)got;
                });
                hostPid = startedPid.get();
                if (hostPid < 0) {
                    _exit(2);
                }
            } else {
                hostPid = startHost();
            }
            // Until the host's main thread has left its loop: it waits for the end of the
            // pipe (a poll), or it has ended.
            auto untilMainLoopLeft = [&] {
                std::string const main = "/proc/" + std::to_string(hostPid);
                waitFor([&] {
                    std::string const channel = readWholeFile(main + "/task/" + std::to_string(hostPid) + "/wchan");
                    std::string const state = readWholeFile(main + "/stat");
                    return state.empty() || state.find(") Z") != std::string::npos ||
                           (channel.find("poll") != std::string::npos && channel.find("epoll") == std::string::npos);
                });
            };
            pid_t holder = -1;
            try {
                SmartPtr<base::core::NamedPipe> ends;
                if (leaveFiles) {
                    // Its ends opened as any FIFO's, without removing the files.
                    String const name = PluginHost::getMainName(String(engine.connection.c_str()));
                    for (bool const toHost : {true, false}) {
                        std::string const path = base::core::getNamedPipePath(name, toHost).getStdString();
                        if (open(path.c_str(), toHost ? O_WRONLY : O_RDONLY) < 0) {
                            _exit(2);
                        }
                    }
                } else {
                    ends = engine.server->accept(nullptr);
                }
                if (endAfterSignal) {
                    holder = fork();
                    if (holder == 0) {
                        untilMainLoopLeft();
                        _exit(0);
                    }
                }
                if (launcherEnds) {
                    ssize_t const released = write(release[1], "x", 1);
                    (void)released;
                    launcher.join();
                    untilMainLoopLeft();
                }
                pid_t const pids[2] = {hostPid, holder};
                ssize_t const written = write(connected[1], pids, sizeof(pids));
                char go = 0;
                ssize_t const got = read(die[0], &go, 1);
                (void)written;
                (void)got;
            } catch (base::core::IOException const&) {
            }
            _exit(0); // with the pipe's ends still open: the kernel closes them
        }
        // Whatever fails below, neither process outlives the round.
        pid_t pids[2] = {-1, -1}; // the host and the engine's process that holds the pipe
        pid_t& hostPid = pids[0];
        struct Reaper {
            pid_t engine;
            pid_t* others;
            ~Reaper()
            {
                for (pid_t pid : {engine, others[0], others[1]}) {
                    if (pid > 0) {
                        kill(pid, SIGKILL);
                    }
                }
                // The others are this process's children only once the engine has gone.
                for (pid_t pid : {engine, others[0], others[1]}) {
                    if (pid > 0) {
                        waitpid(pid, nullptr, 0);
                    }
                }
            }
        } reaper{engineProcess, pids};
        pollfd started{connected[0], POLLIN, 0};
        ASSERT_EQ(poll(&started, 1, 30000), 1) << "the engine did not start the host\n" << readWholeFile(outputPath);
        ASSERT_EQ(read(connected[0], pids, sizeof(pids)), static_cast<ssize_t>(sizeof(pids)));
        pid_t reader = -1;
        if (holdReader) {
            // Held only while it waits in its read, so that it holds no lock the
            // main thread's way out needs.
            ASSERT_TRUE(waitFor([&] {
                std::string const tasks = "/proc/" + std::to_string(hostPid) + "/task/";
                for (std::string const& task : base::core::testing::directoryNames(tasks)) {
                    if (reader < 0 && readWholeFile(tasks + task + "/comm") == "request-reader\n") {
                        reader = std::atoi(task.c_str());
                    }
                }
                return reader > 0 && readWholeFile("/proc/" + std::to_string(hostPid) + "/task/" +
                                                   std::to_string(reader) + "/wchan")
                                             .find("pipe_read") != std::string::npos;
            })) << "the request reader did not wait in its read\n" << readWholeFile(outputPath);
            ASSERT_EQ(ptrace(PTRACE_SEIZE, reader, nullptr, nullptr), 0);
            ASSERT_EQ(ptrace(PTRACE_INTERRUPT, reader, nullptr, nullptr), 0);
            int stopped = 0;
            ASSERT_TRUE(waitFor([&] { return waitpid(reader, &stopped, __WALL | WNOHANG) == reader; }))
                << "the request reader did not stop";
        }
        ssize_t const written = write(die[1], "x", 1);
        (void)written;
        for (int fd : {connected[0], connected[1], die[0], die[1]}) {
            close(fd);
        }
        ASSERT_TRUE(waitFor([&] { return waitpid(engineProcess, nullptr, WNOHANG) == engineProcess; }))
            << "the engine did not end\n" << readWholeFile(outputPath);
        reaper.engine = -1;
        // The held reader stays stopped (its reports are taken and left alone) until
        // the process ends.
        int status = 0;
        bool const ended = waitFor([&] {
            int report = 0;
            while (reader > 0 && waitpid(reader, &report, __WALL | WNOHANG) == reader) {
                if (!WIFSTOPPED(report)) {
                    reader = -1;
                }
            }
            return waitpid(hostPid, &status, WNOHANG) == hostPid;
        });
        std::string const output = readWholeFile(outputPath);
        unlink(outputPath.c_str());
        ASSERT_TRUE(ended) << "the host went on after the engine's death\n" << output;
        hostPid = -1;
        if (pids[1] > 0) {
            ASSERT_TRUE(waitFor([&] { return waitpid(pids[1], nullptr, WNOHANG) == pids[1]; }));
            pids[1] = -1;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
        EXPECT_NE(output.find("PluginHost: Client died: Error reading requests: End of stream"), std::string::npos)
            << output;
        if (holdReader || endAfterSignal || launcherEnds) {
            EXPECT_NE(output.find("PluginHost: platform run loop finished"), std::string::npos) << output;
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(HostrigShutdownTest, aShutdownSignalWhileTheEngineLivesEndsAtOnceWithZero)
{
    // SIGHUP too: the engine, the host's parent, lives on and holds its ends of the pipe.
    // The signals come from a process of their own, as from a user or a terminal.
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TestEngine engine;
        ASSERT_TRUE(engine.launchHost()) << engine.output();
        engine.write(RequestBatchBytes().request(EngineRequestType::PING).int32(1).bytes());
        ASSERT_TRUE(engine.nextBatch().has_value()) << engine.output();
        std::string const process = "/proc/" + std::to_string(engine.getHostPid());
        std::string const mainThread = process + "/task/" + std::to_string(engine.getHostPid()) + "/wchan";
        pid_t const sender = fork();
        if (sender == 0) {
            _exit(kill(engine.getHostPid(), signal) == 0 ? 0 : 1);
        }
        int sent = 0;
        ASSERT_EQ(waitpid(sender, &sent, 0), sender);
        ASSERT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0);
        // Until the host has ended, or its main thread waits for the engine's end of the
        // pipe to go (a poll; its loop waits in epoll).
        bool waitedForTheEngine = false;
        ASSERT_TRUE(waitFor([&] {
            std::string const channel = readWholeFile(mainThread);
            waitedForTheEngine =
                channel.find("poll") != std::string::npos && channel.find("epoll") == std::string::npos;
            std::string const state = readWholeFile(process + "/stat");
            return waitedForTheEngine || state.empty() || state.find(") Z") != std::string::npos;
        })) << engine.output();
        EXPECT_FALSE(waitedForTheEngine) << engine.output();
        EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    }
}

TEST_F(HostrigShutdownTest, postingAfterTheLoopEndedWritesToNoDescriptor)
{
    SmartPtr<PluginHost> host = PluginHost::create();
    std::atomic<bool> ended{false};
    std::atomic<int> posted{0};
    std::atomic<int> ran{0};
    // A poster that keeps going while the loop ends and its descriptor is closed, then
    // posts some more; it never fills the queue, which nothing drains after the loop.
    std::thread poster([&] {
        while (!ended.load()) {
            if (posted.load() - ran.load() < 1000) {
                host->postToMainThread([&ran] { ran.fetch_add(1); });
                posted.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
        for (int i = 0; i < 200; ++i) {
            host->postToMainThread([] {});
        }
    });
    std::string errors = base::core::testing::captureFd(2, [&] {
        runHostLoop(*host, [&posted] { waitFor([&posted] { return posted.load() >= 500; }); });
        // Most likely the number the loop's descriptor had: nothing may arrive here.
        int const reused = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ended.store(true);
        poster.join();
        host->postToMainThread([] {});
        uint64_t count = 0;
        EXPECT_EQ(read(reused, &count, sizeof(count)), -1) << count << " wake-ups on a descriptor not the loop's";
        close(reused);
        base::core::getError()->flush();
    });
    EXPECT_EQ(errors, "");
}

namespace {

// One worker-pipe command as the engine writes it, for a test that does not wait for
// its answer: the command byte, the block and the instance, and for process the frame
// count and two false flags.
std::vector<uint8_t> workerCommand(uint8_t command, int32_t instanceId)
{
    std::vector<uint8_t> bytes{command};
    auto int32 = [&bytes](int32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
        }
    };
    int32(0);
    int32(instanceId);
    if (command == AudioThreadCommand::PROCESS) {
        int32(256);
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

} // namespace

TEST_F(HostrigShutdownTest, aPluginThatNeverReturnsOnItsAudioThreadEndsTheShutdownWithOneWithinTheBound)
{
    struct HungPlugin {
        char const* format;
        uint8_t apiType;
        std::string location;
        std::string pluginId;
        std::string configVariable; // the plug-in's configuration, for the host process
        std::string config;
        std::string journalVariable;
        uint8_t hangingCommand;
    };
    std::vector<HungPlugin> const plugins{
        {"CLAP", 2, testBinaryDirectory() + "/TestClapPlugin.clap", "tonvik.test.effect/at.process=hang", "", "",
         "TONVIK_TEST_CLAP_JOURNAL", AudioThreadCommand::PROCESS},
        {"VST2", 0, testBinaryDirectory() + "/TestVst2Plugin.so", "", "TEST_VST2_CONFIG", "hang=startprocess",
         "TONVIK_TEST_VST2_JOURNAL", AudioThreadCommand::START},
        {"VST3", 1, testVst3BundlePath(), testVst3ClassId("hang"), "TONVIK_TEST_VST3_CLASSES", "hang|Fx|at.process=hang",
         "TONVIK_TEST_VST3_JOURNAL", AudioThreadCommand::PROCESS},
    };
    // All three hosts are hung and shut down before any is waited for: the bound runs
    // for all of them at once.
    std::vector<std::unique_ptr<TestEngine>> engines;
    std::vector<std::string> journals;
    for (HungPlugin const& plugin : plugins) {
        SCOPED_TRACE(plugin.format);
        std::string const journal = temporaryPath("hang-journal");
        journals.push_back(journal);
        engines.push_back(std::make_unique<TestEngine>(1));
        TestEngine& engine = *engines.back();
        setenv(plugin.journalVariable.c_str(), journal.c_str(), 1);
        if (!plugin.configVariable.empty()) {
            setenv(plugin.configVariable.c_str(), plugin.config.c_str(), 1);
        }
        bool const launched = engine.launchHost();
        unsetenv(plugin.journalVariable.c_str());
        if (!plugin.configVariable.empty()) {
            unsetenv(plugin.configVariable.c_str());
        }
        ASSERT_TRUE(launched) << engine.output();

        CreateArguments arguments;
        arguments.apiType = plugin.apiType;
        arguments.location = plugin.location;
        arguments.pluginId = plugin.pluginId;
        arguments.audioThreadIndex = 0;
        sendCreate(engine, arguments);
        std::optional<TestEngine::Batch> created = engine.nextBatch();
        ASSERT_TRUE(created.has_value()) << engine.output();
        ASSERT_TRUE((*created)[0].success) << (*created)[0].errorMessage << engine.output();
        if (plugin.hangingCommand != AudioThreadCommand::START) {
            ASSERT_EQ(engine.command(0, AudioThreadCommand::START, 0, 1), 5);
        }
        engine.writeWorker(0, workerCommand(plugin.hangingCommand, 1));
        ASSERT_TRUE(waitFor([&] { return readWholeFile(journal).find("hang") != std::string::npos; }))
            << readWholeFile(journal) << engine.output();

        // The engine's way out: the exit command, the shutdown request, then its pipes go.
        engine.writeWorker(0, {AudioThreadCommand::EXIT});
        engine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes(), false);
        ASSERT_TRUE(engine.waitForOutput("PluginHost: Shutting down audio threads")) << engine.output();
        engine.closePipe();
    }
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        SCOPED_TRACE(plugins[i].format);
        TestEngine& engine = *engines[i];
        EXPECT_EQ(engine.waitForExit(), 1) << engine.output();
        std::string const output = engine.output();
        EXPECT_NE(output.find("PluginHost: Did not shutdown cleanly within 10 seconds - exiting..."), std::string::npos)
            << output;
        EXPECT_NE(output.find("PluginHost: exiting with code 1"), std::string::npos) << output;
        unlink(journals[i].c_str());
    }
}

TEST_F(HostrigShutdownTest, aFailureThatEndsTheHostEndsItWithItsStatusAndTextWhileAnAudioThreadWaitsOnTheEngine)
{
    // The test copy of Hostrig: its instance throws from the main loop's idle tick, which
    // nothing catches before the entry, while the instance's audio thread waits on its
    // worker pipe for the next command.
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost("", testBinaryDirectory() + "/hostrig_test_host")) << engine.output();
    CreateArguments arguments;
    arguments.pluginId = "test.throws-idle";
    arguments.audioThreadIndex = 0;
    sendCreate(engine, arguments);
    std::optional<TestEngine::Batch> created = engine.nextBatch();
    ASSERT_TRUE(created.has_value()) << engine.output();
    ASSERT_TRUE((*created)[0].success) << (*created)[0].errorMessage << engine.output();

    EXPECT_EQ(engine.waitForExit(), 255) << engine.output();
    EXPECT_NE(engine.output().find("Error running plug-in host: Test plug-in failed in onMainThreadIdle"),
              std::string::npos)
        << engine.output();
}
