/*
 * Runs the Hostrig executable as a separate process and judges it from outside, by exit status,
 * printed text and main thread name. Command lines expected to fail go through hostrig(), which
 * hands back the finished process's status and output. Tests that need a live host start a
 * RunningHost against a TestEngine, wait for the thread's name, let the engine finish accepting,
 * and then send a signal. The orphan test forks by hand, because there the host's parent has to
 * die. The executable's path comes from the environment, and the fixture refuses to run without
 * it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/core/SharedMemory.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "support/StreamTestSupport.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"

using base::core::testing::readWholeFile;

namespace {

// An unset HOSTRIG_PROGRAM gives an empty string rather than a null pointer, and the fixture's
// SetUp turns that into a test failure.
std::string program()
{
    char const* path = getenv("HOSTRIG_PROGRAM");
    return path != nullptr ? path : "";
}

std::string const USAGE_START = "\nUsage:\n  plugin-host <action> <vstpath>\n";

// Puts the program's path in front, so the list passed in is argv without its first entry: seven
// arguments here mean argc 8 in the host.
ProcessResult hostrig(std::vector<std::string> arguments, std::vector<std::string> env = {},
                      std::vector<std::string> removeEnv = {})
{
    arguments.insert(arguments.begin(), program());
    return runProcess(arguments, env, removeEnv);
}

// A message-box program that answers every question with the fourth button
// ("Continue" of the debugger prompt; button k is exit code 101 + k) and notes that
// it was asked in "<its path>.log".
std::string continueDialog()
{
    // The static's initialiser runs once, so later callers share one script and one log path.
    static std::string const path = [] {
        char name[] = "/tmp/hostrig-dialog-XXXXXX";
        int fd = mkstemp(name);
        // Buttons count from 0, so the fourth is k = 3 and its exit code is 101 + 3 = 104.
        std::string const script = "#!/bin/sh\necho asked >> " + std::string(name) + ".log\nexit 104\n";
        ssize_t written = write(fd, script.data(), script.size());
        (void)written;
        // mkstemp creates the file readable and writable for its owner only; without the execute
        // bits it could not be run as a command.
        fchmod(fd, 0755);
        // Closed before anyone runs it, since Linux can refuse to execute a file that is still
        // open for writing.
        close(fd);
        // Removed when the test binary ends (the tests that use it remove its log). The
        // handler keeps its own copy of the name: the string may be gone by then.
        static char sScript[sizeof(name)];
        std::memcpy(sScript, name, sizeof(name));
        // atexit takes a plain function pointer, so the lambda may capture nothing and reaches the
        // name through the static array.
        std::atexit([] { unlink(sScript); });
        return std::string(name);
    }();
    return path;
}

// Hostrig running in the background with its standard output in a file.
class RunningHost {
public:
    // Forks and returns at once in the parent; nothing here waits for the host to be ready, so
    // callers use the wait methods before relying on it.
    explicit RunningHost(std::vector<std::string> arguments, std::vector<std::string> env = {})
    {
        char path[] = "/tmp/hostrig-host-out-XXXXXX";
        int fd = mkstemp(path);
        mOutPath = path;
        arguments.insert(arguments.begin(), program());
        mPid = fork();
        if (mPid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (std::string const& entry : env) {
                // putenv keeps the pointer it is given instead of copying the text, hence the
                // strdup. This runs after the fork, so the test's own environment stays as it was.
                putenv(strdup(entry.c_str()));
            }
            // The child must not get past this point, or a second copy of the test run would carry
            // on.
            execOrExit(arguments);
        }
        close(fd);
    }
    // Kills and reaps a host that a failed assertion left running. The check on mPid matters: kill
    // with -1 would signal every process this user may signal.
    ~RunningHost()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        unlink(mOutPath.c_str());
    }

    // The main thread's name once it has been set to something other than the program's.
    std::string waitForMainThreadName()
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream comm("/proc/" + std::to_string(mPid) + "/comm");
            std::string name;
            std::getline(comm, name);
            // Until the host renames its thread, comm holds the name of the test binary or of the
            // program, so only the prefix shows that the renaming has happened.
            if (name.rfind("Hostrig32-", 0) == 0) {
                return name;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // On a timeout the empty string makes the caller's comparison fail.
        return {};
    }

    bool waitForOutput(std::string const& text)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (readWholeFile(mOutPath).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Sends the signal and blocks until the host has ended, without a time limit. Call it once
    // only, as it clears mPid so that the destructor leaves the reaped process alone. A host
    // killed by the signal gives 128 plus its number, so an unhandled SIGTERM would show as 143
    // and not 0.
    int terminate(int signal)
    {
        kill(mPid, signal);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string output() const { return readWholeFile(mOutPath); }

private:
    int mPid = -1;
    std::string mOutPath;
};

// A failed assertion in SetUp keeps the test body from running, so the tests can count on a
// display and a program path.
class HostrigEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        ASSERT_FALSE(program().empty());
    }
};

} // namespace

TEST_F(HostrigEntryTest, withoutAnActionItPrintsTheUsage)
{
    for (std::vector<std::string> arguments : {std::vector<std::string>{}, std::vector<std::string>{"host"}}) {
        ProcessResult result = hostrig(arguments);
        EXPECT_EQ(result.status, 255);
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // check.
        EXPECT_EQ(result.out.rfind(USAGE_START, 0), 0u) << result.out;
        EXPECT_NE(result.out.find("  plugin-host metadata port service-id id\n\n"), std::string::npos);
    }
}

TEST_F(HostrigEntryTest, aMissingPluginPathOrAnUnknownActionEndWith255)
{
    ProcessResult missing = hostrig({"test", "/nonexistent/plugin.clap"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out.rfind("Error: file does not exists.\n" + USAGE_START, 0), 0u) << missing.out;

    // "/" exists, so the path check passes and it is the action that gets refused; the output then
    // begins with the usage, with no error line before it.
    ProcessResult unknown = hostrig({"frobnicate", "/"});
    EXPECT_EQ(unknown.status, 255);
    EXPECT_EQ(unknown.out.rfind(USAGE_START, 0), 0u) << unknown.out;
}

TEST_F(HostrigEntryTest, argumentCountsAndNumbersAreChecked)
{
    // These lie just outside the accepted range: other tests here start the host with eight
    // arguments, or nine when log options are added.
    for (size_t count : {7u, 10u}) { // argc 8 and 11
        std::vector<std::string> arguments{"host"};
        arguments.resize(count, "1");
        ProcessResult result = hostrig(arguments);
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.out.find("Incorrect number of arguments to the host action"), std::string::npos) << result.out;
        // A wrong count has to be caught before the main loop is ever started.
        EXPECT_EQ(result.out.find("platform run loop"), std::string::npos);
    }
    ProcessResult metadata = hostrig({"metadata", "1", "2"});
    EXPECT_EQ(metadata.status, 255);
    EXPECT_NE(metadata.out.find("PluginHost: Expecting 3 arguments to the metadata action but got 2"), std::string::npos)
        << metadata.out;

    // Eight arguments, so the count is accepted and the number parsing is reached.
    ProcessResult notANumber = hostrig({"host", "h", "c", "two", "44100", "256", "dpi-aware", "1"});
    EXPECT_EQ(notANumber.status, 255);
    EXPECT_NE(notANumber.out.find("Invalid number 'two'"), std::string::npos) << notANumber.out;
}

TEST_F(HostrigEntryTest, withoutADisplayTheHostCannotBeCreated)
{
    ProcessResult result =
        hostrig({"host", "h", "c", "1", "44100", "256", "dpi-aware", "1"}, {"DISPLAY=:9999"});
    EXPECT_EQ(result.status, 255);
    // The wording tells a host that could not be made from one that failed while running, which
    // reports "Error running plug-in host" instead.
    EXPECT_EQ(result.err.rfind("Could not create plug-in host: Could not open display: ", 0), 0u) << result.err;
}

TEST_F(HostrigEntryTest, metadataAgainstAClosedPortEndsWith1)
{
    // Port 1 on loopback: nothing listens there.
    ProcessResult result = hostrig({"metadata", "1", "5", "6"});
    // The arguments are well formed, so the failed connection gives 1 and not the 255 of a bad
    // command line.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("PluginHost: Connecting to metadata service with id 5 on port 1 using id 6"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("PluginHost: Could not open port 1 to medatadata service: "), std::string::npos)
        << result.out;
}

TEST_F(HostrigEntryTest, theHostActionNamesItsThreadRunsItsLoopAndEndsOnSigterm)
{
    {
        // The engine's side of the connection: the host connects before its loop runs.
        TestEngine engine;
        // Accepting starts before the host does, and finishAccepting() below collects the result
        // once the host has named its thread.
        engine.startAccepting();
        RunningHost host({"host", "h1", engine.getConnectionName(), "1", "44100", "256", "dpi-aware",
                          engine.getSharedMemoryName(), "trace,debug"},
                         {"MESSAGE_DIALOG_COMMAND=" + continueDialog()});
        // "Hostrig32-" takes 10 of the 15 bytes, which leaves room for "h1-dp".
        EXPECT_EQ(host.waitForMainThreadName(), "Hostrig32-h1-dp") << "\"Hostrig32-h1-dpi-aware\" cut to 15 bytes";
        ASSERT_TRUE(engine.finishAccepting()) << host.output();
        EXPECT_EQ(host.terminate(SIGTERM), 0) << host.output();
        // Read after terminate() has reaped the process, so the log is complete.
        std::string const log = host.output();
        EXPECT_NE(log.find("PluginHost: Requesting shutdown"), std::string::npos) << log;
        EXPECT_NE(log.find("PluginHost: platform run loop finished"), std::string::npos) << log;
        EXPECT_NE(log.find("HOSTRIG"), std::string::npos) << "log lines carry the application name";
        EXPECT_EQ(readWholeFile(continueDialog() + ".log"), "asked\n") << "debug mode asks for a debugger once";
        // The script's path stays the same for the whole test run, so a log left behind would add
        // its line to the next count.
        unlink((continueDialog() + ".log").c_str());
    }
    {
        TestEngine engine;
        engine.startAccepting();
        // The capitals are deliberate: "DPI-aware" does not count as "dpi-aware", so the thread
        // name below has no suffix.
        RunningHost host({"host", "h2", engine.getConnectionName(), "1", "44100", "256", "DPI-aware",
                          engine.getSharedMemoryName()});
        EXPECT_EQ(host.waitForMainThreadName(), "Hostrig32-h2");
        ASSERT_TRUE(engine.finishAccepting()) << host.output();
        EXPECT_EQ(host.terminate(SIGINT), 0) << host.output();
    }
}

TEST_F(HostrigEntryTest, theHostShutsDownWhenItsParentDies)
{
    TestEngine engine;
    engine.startAccepting();
    std::string const name = engine.getSharedMemoryName();
    std::string const connection = engine.getConnectionName();
    char outPath[] = "/tmp/hostrig-orphan-out-XXXXXX";
    int outFd = mkstemp(outPath);
    // Carries the host's process id up to the test, since only the intermediate parent learns it
    // from fork.
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    // The orphaned host becomes our child again, so its exit status can be read.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t const parent = fork();
    if (parent == 0) {
        pid_t const host = fork();
        if (host == 0) {
            dup2(outFd, 1);
            dup2(outFd, 2);
            std::string const path = program();
            execl(path.c_str(), path.c_str(), "host", "orphan", connection.c_str(), "1", "44100", "256", "no", name.c_str(),
                  nullptr);
            // _exit skips the exit handlers inherited from the test binary, among them the one
            // that deletes the dialog script.
            _exit(127);
        }
        ssize_t written = write(pidPipe[1], &host, sizeof(host));
        (void)written;
        // Die only once the host has asked for the parent-death signal (it names its
        // thread after that).
        for (int i = 0; i < 1000; ++i) {
            std::ifstream comm("/proc/" + std::to_string(host) + "/comm");
            std::string threadName;
            std::getline(comm, threadName);
            // "Hostrig32-orphan" has 16 characters, one more than a thread name can hold, so the
            // last is lost.
            if (threadName == "Hostrig32-orpha") {
                break;
            }
            // 1000 rounds of 20 ms bound the wait to about 20 seconds; after that the parent dies
            // anyway.
            usleep(20000);
        }
        _exit(0);
    }
    pid_t host = -1;
    ASSERT_EQ(read(pidPipe[0], &host, sizeof(host)), static_cast<ssize_t>(sizeof(host)));
    // Whether the host connected first depends on when the signal came: a host asked to
    // shut down before it connects does not connect at all.
    waitpid(parent, nullptr, 0);
    int status = 0;
    // Waiting for a grandchild works only because this process is the subreaper, so that role is
    // given up afterwards, not before.
    EXPECT_EQ(waitpid(host, &status, 0), host);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(pidPipe[0]);
    close(pidPipe[1]);
    close(outFd);
    std::string const log = readWholeFile(outPath);
    unlink(outPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
    EXPECT_NE(log.find("PluginHost: Requesting shutdown"), std::string::npos) << log;
}

TEST_F(HostrigEntryTest, aSharedMemoryThatCannotBeAttachedEndsTheHostWith255)
{
    // The other arguments are valid, so the host is created and the failure comes from running it,
    // as the prefix below shows.
    ProcessResult result = hostrig({"host", "h", "c", "1", "44100", "256", "dpi-aware", "not-a-segment"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err.rfind("Error running plug-in host: ", 0), 0u) << result.err << result.out;
}

TEST_F(HostrigEntryTest, checkDpiAwareReportsAFailedLoad)
{
    std::string const library = testBinaryDirectory() + "/libhostrig_test_clap.so";
    ProcessResult result = hostrig({"check-dpi-aware", "some-id", library});
    EXPECT_EQ(result.status, 255);
    // Both the announcement and the caught failure are expected on standard output, unlike the
    // host action's errors, which go to standard error.
    EXPECT_NE(result.out.find("Checking if " + library + " is DPI aware for device with id some-id..."),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Exception thrown checking DPI Aware: "), std::string::npos) << result.out;
}
