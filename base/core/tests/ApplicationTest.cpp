/*
 * Checks how a process handles shutdown requests, signals and crashes after applicationStarting.
 * Each test runs its scenario in a child, which reports the failed step through its exit status,
 * while the parent checks that status, the captured output and, for crashes, the report file. The
 * shutdown tests share a counting callback whose state lives in the child's own copy of the
 * globals, so counts do not carry over between tests.
 */
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/Application.h"
#include "base/core/ApplicationName.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::ChildResult;
using base::core::testing::runInChild;
using base::core::testing::TemporaryDirectory;

// applicationStarting is once per process: every case runs in a forked child.

namespace {

// Atomic because the callback may run on another thread than the one that checks the count.
std::atomic<int> sCallbacks{0};
std::atomic<pthread_t> sCallbackThread{};

void countShutdown()
{
    // Stored before the counter goes up, so a thread that sees the new count also sees who ran the
    // callback.
    sCallbackThread = pthread_self();
    ++sCallbacks;
}

// Polls about every millisecond, up to 60000 times, so a slow machine gets at least a minute while
// a normal run returns early. More callbacks than asked for also give true; callers check the
// exact number themselves.
bool waitForCallbacks(int count)
{
    for (int i = 0; i < 60000 && sCallbacks.load() < count; ++i)
        usleep(1000);
    return sCallbacks.load() >= count;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t countOf(std::string const& text, std::string const& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// A file that cannot be opened gives an empty string, so a missing report fails the caller's
// comparison.
std::string readFile(std::string const& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A write to a pipe whose reader is gone must fail with EPIPE, not kill.
bool brokenPipeIsHarmless()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    close(fds[0]);
    bool const failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
    close(fds[1]);
    return failed;
}

// A real invalid store (not a raised signal), through a pointer the compiler
// cannot see, so it neither becomes a trap instruction nor a sanitizer report.
__attribute__((no_sanitize("address", "undefined"), noinline)) void storeToInvalidAddress()
{
    static int* volatile sInvalid = reinterpret_cast<int*>(16);
    *sInvalid = 4919;
}

} // namespace

// Several signals and a direct request must together lead to one callback and one logged line,
// which carries the reason of the first signal.
TEST(ApplicationTest, ShutdownSignalsMakeExactlyOneRequest)
{
    ChildResult const result = runInChild([] {
        // The codes 10 to 14 differ so that the parent's failure message tells which step went
        // wrong.
        applicationStarting("TESTAPP", false, &countShutdown);
        if (getApplicationName() != "TESTAPP" || hasRequestedProcessShutdown())
            return 10;
        raise(SIGTERM);
        raise(SIGTERM);
        if (!waitForCallbacks(1))
            return 11;
        // By now the request has been made, so these two signals and the direct call must have no
        // effect.
        raise(SIGHUP);
        raise(SIGINT);
        requestProcessShutdown("again");
        // Leaves time for a wrong second callback to arrive before the count is checked.
        usleep(100000);
        if (sCallbacks.load() != 1 || !hasRequestedProcessShutdown())
            return 12;
        // Delivered on a normal thread, not inside the handler.
        if (pthread_equal(sCallbackThread.load(), pthread_self()))
            return 13;
        return brokenPipeIsHarmless() ? 0 : 14;
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signalNumber << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(countOf(result.out, "Requesting process shutdown: "), 1u) << result.out;
    EXPECT_EQ(countOf(result.out, "Requesting process shutdown: Shutdown signal received"), 1u) << result.out;
}

// The count is checked without waiting, so requestProcessShutdown must have run the callback on
// the calling thread before it returns.
TEST(ApplicationTest, RequestFromAThreadRunsTheCallbackThere)
{
    ChildResult const result = runInChild([] {
        applicationStarting("TESTAPP", false, &countShutdown);
        requestProcessShutdown("Engine went away");
        if (sCallbacks.load() != 1 || !pthread_equal(sCallbackThread.load(), pthread_self()))
            return 10;
        raise(SIGTERM); // already requested: nothing more
        usleep(50000);
        return sCallbacks.load() == 1 ? 0 : 11;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(countOf(result.out, "Requesting process shutdown: Engine went away"), 1u) << result.out;
}

// A request is ignored both before applicationStarting and after it was given a null callback.
// SIGTERM must then end the child by its default action, which is why the parent expects a signal
// number and no normal exit.
TEST(ApplicationTest, WithoutCallbackNothingIsRequestedAndSignalsKeepTheirDefaults)
{
    ChildResult const result = runInChild([] {
        requestProcessShutdown("too early");
        if (hasRequestedProcessShutdown())
            return 10;
        applicationStarting("TESTAPP", false, nullptr);
        requestProcessShutdown("no callback");
        // Broken pipes must be harmless even though no shutdown callback was given.
        if (hasRequestedProcessShutdown() || !brokenPipeIsHarmless())
            return 11;
        raise(SIGTERM);
        return 12;
    });
    EXPECT_FALSE(result.exited) << result.exitStatus << result.out;
    EXPECT_EQ(result.signalNumber, SIGTERM);
    EXPECT_EQ(result.out.find("Requesting process shutdown"), std::string::npos) << result.out;
}

// The handler runs on whatever thread the signal hits, often one that holds
// the log stream's lock in the middle of a line. Nothing may deadlock.
TEST(ApplicationTest, SignalsDuringHeavyLoggingNeitherDeadlockNorRepeat)
{
    ChildResult const result = runInChild(
        [] {
            applicationStarting("TESTAPP", false, &countShutdown);
            std::atomic<bool> stop{false};
            std::vector<std::thread> loggers;
            std::vector<pthread_t> handles;
            for (int t = 0; t < 4; ++t) {
                loggers.emplace_back([&stop, t] {
                    // Logs without a pause until told to stop, so that signals are likely to land
                    // in the middle of a line.
                    for (int i = 0; !stop.load(); ++i)
                        log(String("load"), LogSeverity::Info,
                            [&](StringBuilder& line) { line.append("logger ").append(t).append(" line ").append(i); });
                });
                handles.push_back(loggers.back().native_handle());
            }
            // Many signals, aimed at the logging threads.
            for (int round = 0; round < 2000; ++round) {
                // The rounds go to the four threads in turn: even rounds send SIGINT to threads 0
                // and 2, odd ones SIGTERM to threads 1 and 3. The handles stay valid because no
                // logger ends before stop is set below.
                pthread_kill(handles[std::size_t(round) % handles.size()], round % 2 ? SIGTERM : SIGINT);
                // Pauses after every fiftieth round so handlers get to run; a standard signal that
                // is still pending on a thread is not queued a second time.
                if (round % 50 == 0)
                    usleep(200);
            }
            bool const called = waitForCallbacks(1);
            stop = true;
            // The loggers hold a reference to stop, so they must be joined before it goes out of
            // scope.
            for (auto& logger : loggers)
                logger.join();
            usleep(50000);
            return called && sCallbacks.load() == 1 ? 0 : 10;
        },
        120.0);
    // Checked first, since a child that hung has no useful exit status.
    ASSERT_FALSE(result.timedOut) << "deadlocked";
    ASSERT_TRUE(result.exited) << "signal " << result.signalNumber;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(countOf(result.out, "Requesting process shutdown: Shutdown signal received"), 1u);
}

// The store raises a genuine memory fault, and the process must exit with 1 instead of dying from
// the signal. Status 10 would mean that execution went on after the store.
TEST(ApplicationTest, CrashWritesTheStackTraceToTheReportAndExitsWithOne)
{
    TemporaryDirectory const temporary;
    std::string const& dir = temporary.path();
    std::string const report = dir + "/crash.txt";
    ChildResult const result = runInChild([&] {
        setenv("TESTAPP_CRASH_DUMP_FILE", report.c_str(), 1);
        applicationStarting("TESTAPP", true, nullptr);
        storeToInvalidAddress();
        return 10;
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signalNumber << result.err;
    EXPECT_EQ(result.exitStatus, 1);
    std::string const text = readFile(report);
    // rfind with position 0 can match only at the start, so this tests a prefix: the report must
    // open with frame 0. The next check requires at least a second frame.
    EXPECT_EQ(text.rfind("0.    ", 0), 0u) << text << result.out << result.err;
    EXPECT_NE(text.find("\n1.    "), std::string::npos) << text;
    EXPECT_NE(result.out.find("Crash dump will be written to file " + report), std::string::npos) << result.out;
    // The complete text of the report must also appear on standard output.
    EXPECT_NE(result.out.find(text), std::string::npos) << result.out;
}

// An exception that nothing catches must end the process with status 1, and the report must put
// its message ahead of the first stack frame. Status 0 would mean that the join had returned.
TEST(ApplicationTest, UncaughtLibraryExceptionIsReportedWithItsMessage)
{
    TemporaryDirectory const temporary;
    std::string const& dir = temporary.path();
    std::string const report = dir + "/crash.txt";
    ChildResult const result = runInChild([&] {
        setenv("TESTAPP_CRASH_DUMP_FILE", report.c_str(), 1);
        applicationStarting("TESTAPP", true, nullptr);
        // Escapes a thread's body: nothing catches it.
        std::thread([] { throw IOException("Disk on fire"); }).join();
        return 0;
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signalNumber << result.err;
    EXPECT_EQ(result.exitStatus, 1);
    std::string const text = readFile(report);
    EXPECT_EQ(text.rfind("Terminated due to exception: Disk on fire\n0.    ", 0), 0u) << text;
}

// A variable holding only spaces counts as not set. The report name is then built from the
// application name, giving HOSTRIG_CRASH.txt.
TEST(ApplicationTest, BlankCrashVariableFallsBackToAFileInTheCurrentDirectory)
{
    TemporaryDirectory const temporary;
    std::string const& dir = temporary.path();
    ChildResult const result = runInChild([&] {
        // Changes the directory of the child alone, so the parent reads the report by its full
        // path.
        if (chdir(dir.c_str()) != 0)
            return 10;
        setenv("HOSTRIG_CRASH_DUMP_FILE", "   ", 1);
        applicationStarting("HOSTRIG", true, nullptr);
        raise(SIGABRT);
        return 11;
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signalNumber << result.err;
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find("Crash dump env var not set for HOSTRIG_CRASH_DUMP_FILE"), std::string::npos)
        << result.out;
    EXPECT_EQ(readFile(dir + "/HOSTRIG_CRASH.txt").rfind("0.    ", 0), 0u);
}

// A report that cannot be written must cost neither the stack trace on standard output nor the
// exit status of 1.
TEST(ApplicationTest, UnwritableReportStillReachesStandardOutput)
{
    // The errors read as the file stream's own: one that cannot be created,
    // one that cannot take the text (/dev/full opens but refuses every write).
    struct Case {
        char const* path;
        std::string error;
    };
    // The expected text for /dev/full runs on into "0.    ", so there the trace must directly
    // follow the error on the error output.
    Case const cases[] = {
        {"/nonexistent-dir/crash.txt",
         "Error trying to write crash dump file /nonexistent-dir/crash.txt: Could not open file "
         "\"/nonexistent-dir/crash.txt\" for writing: No such file or directory\n"},
        {"/dev/full", "Error writing crash report file /dev/full: Error writing to file \"/dev/full\": No space left "
                      "on device\n0.    "},
    };
    // A crash ends its process, so each path needs its own child.
    for (Case const& c : cases) {
        ChildResult const result = runInChild([&] {
            setenv("TESTAPP_CRASH_DUMP_FILE", c.path, 1);
            applicationStarting("TESTAPP", true, nullptr);
            raise(SIGBUS);
            return 10;
        });
        ASSERT_TRUE(result.exited) << c.path << ": signal " << result.signalNumber;
        EXPECT_EQ(result.exitStatus, 1) << c.path;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("0.    "), std::string::npos) << result.out;
    }
}
