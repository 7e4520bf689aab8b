/*
 * Runs the process-level services against the real operating system: environment variables,
 * clocks, random numbers, error texts, thread names, child processes and the user name. Effects
 * that would outlast a test are kept in a short-lived thread or a forked child. A child reports
 * its verdict through its exit status, since a failed expectation inside it would not reach the
 * test runner.
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "base/core/NumberFormatException.h"
#include "base/core/ProcessException.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"
#include "base/core/UserName.h"
#include "support/StreamTestSupport.h"

using namespace base::core;

namespace {

// Turns the outcome into text, so that a missing exception shows up as a plain mismatch in the
// caller's comparison.
std::string processExceptionMessage(std::vector<String> const& commandLine)
{
    try {
        execAndWait(commandLine);
    } catch (ProcessException const& e) {
        return e.getMessage().getStdString();
    }
    return "(no exception)";
}

} // namespace

TEST(SystemTest, EnvironmentVariables)
{
    setEnvVar("TONVIK_IO_TEST_VAR", "true");
    // Needed because a variable set to empty text and a missing one both return empty text; only
    // this flag separates them.
    bool found = false;
    EXPECT_EQ(getEnvVar("TONVIK_IO_TEST_VAR", &found), String("true"));
    EXPECT_TRUE(found);
    EXPECT_TRUE(getBoolEnvVar("TONVIK_IO_TEST_VAR", false));
    setEnvVar("TONVIK_IO_TEST_VAR", "TRUE");
    // The default stands in for a missing variable, not for an unrecognised value: "TRUE" is not
    // "true", so the answer is false despite the default.
    EXPECT_FALSE(getBoolEnvVar("TONVIK_IO_TEST_VAR", true));
    setEnvVar("TONVIK_IO_TEST_VAR", "");
    EXPECT_TRUE(getEnvVar("TONVIK_IO_TEST_VAR", &found).isEmpty());
    EXPECT_TRUE(found);
    EXPECT_EQ(getStringEnvVar("TONVIK_IO_TEST_VAR", "default"), String(""));
    setEnvVar("TONVIK_IO_TEST_VAR", "12");
    EXPECT_EQ(getInt32EnvVar("TONVIK_IO_TEST_VAR", 0), 12);
    setEnvVar("TONVIK_IO_TEST_VAR", "x");
    // A value that is not a number raises instead of falling back to the default.
    EXPECT_THROW(getInt32EnvVar("TONVIK_IO_TEST_VAR", 0), NumberFormatException);
    setEnvVar("TONVIK_IO_TEST_VAR", String(U"\u00E9"));
    EXPECT_EQ(std::string(getenv("TONVIK_IO_TEST_VAR")), "\xC3\xA9");

    deleteEnvVar("TONVIK_IO_TEST_VAR");
    EXPECT_TRUE(getEnvVar("TONVIK_IO_TEST_VAR", &found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_TRUE(getBoolEnvVar("TONVIK_IO_TEST_VAR", true));
    EXPECT_EQ(getInt32EnvVar("TONVIK_IO_TEST_VAR", -3), -3);
    EXPECT_EQ(getStringEnvVar("TONVIK_IO_TEST_VAR", "default"), String("default"));
}

TEST(SystemTest, ClocksAreSixtyFourBit)
{
    int64_t const wall = currentTimeMillis();
    // The int64_t operand makes the multiplication 64-bit; in int it would overflow.
    EXPECT_GT(wall, int64_t(1600000000) * 1000); // beyond what 32 bits hold
    int64_t const first = monotonicTimeMillis();
    int64_t const nanos = getHighResolutionClockTimeNanos();
    // Comparing the two works only if both clocks count from the same origin. The order of the
    // readings matters as well, since the later one may not be smaller.
    EXPECT_GE(nanos / 1000000, first);
    EXPECT_GE(monotonicTimeMillis(), first);
    EXPECT_GE(getTimeMicrosSinceApplicationStart(), 0);
}

TEST(SystemTest, ElapsedTimeText)
{
    // The argument is in microseconds, and the last field is whole milliseconds without padding.
    // So 45000 microseconds print as 45, which is not a decimal fraction of the second.
    EXPECT_EQ(formatElapsedTime((int64_t(3600) + 120 + 3) * 1000000 + 45000), String("[1:2:3.45]"));
    EXPECT_EQ(formatElapsedTime(int64_t(90) * 60 * 1000000), String("[1:30:0.0]"));
    EXPECT_EQ(formatElapsedTime(0), String("[0:0:0.0]"));
}

TEST(SystemTest, RandomNumbers)
{
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(generateRandomUInt32(5, 5), 5u);
    std::set<uint32_t> seen;
    // Both bounds are inclusive, so four values are possible. With 2000 draws, the chance of
    // missing one is negligible.
    for (int i = 0; i < 2000; ++i) {
        uint32_t const value = generateRandomUInt32(10, 13);
        EXPECT_GE(value, 10u);
        EXPECT_LE(value, 13u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 4u);
    generateRandomUInt32(0, 0xFFFFFFFF); // the full range takes raw outputs

    // Each thread has its own sequence.
    uint32_t mine[4];
    uint32_t other[4];
    for (uint32_t& value : mine)
        value = generateRandomUInt32();
    // The join comes before the comparison, so the other thread has finished writing its array by
    // then.
    std::thread([&other] {
        for (uint32_t& value : other)
            value = generateRandomUInt32();
    }).join();
    EXPECT_NE(std::vector<uint32_t>(mine, mine + 4), std::vector<uint32_t>(other, other + 4));
}

TEST(SystemTest, ProcessAndMemory)
{
    EXPECT_EQ(getProcessId(), getpid());
    EXPECT_GT(getInstalledRamSizeInKb(), 0);
    EXPECT_FALSE(getUserName().isEmpty());
    EXPECT_FALSE(getSystemError(ENOENT).isEmpty());
    // The form without an argument reads errno, so nothing may run between this assignment and the
    // call.
    errno = EACCES;
    EXPECT_EQ(getSystemError(), getSystemError(EACCES));
}

TEST(SystemTest, ThreadName)
{
    // A thread of its own keeps the new name away from the test runner's thread.
    std::thread([] {
        setCurrentThreadName("abcdefghijklmnopqrst");
        char name[32] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        // Linux keeps 15 bytes of a thread name plus the terminator, so a longer name is cut
        // rather than refused.
        EXPECT_STREQ(name, "abcdefghijklmno");
    }).join();
}

TEST(SystemTest, ExecAndWait)
{
    EXPECT_EQ(execAndWait({"true"}), 0);
    EXPECT_EQ(execAndWait({"sh", "-c", "exit 7"}), 7);
    // A program that cannot be started looks like one that exits with 255. Death by a signal, in
    // contrast, is raised as an exception.
    EXPECT_EQ(execAndWait({"/no/such/program"}), 255);
    EXPECT_EQ(processExceptionMessage({"sh", "-c", "kill -9 $$"}), "Process terminated due to signal 9");
    EXPECT_THROW(execAndWait({}), ProcessException);
}

TEST(SystemTest, ExecDoesNotWait)
{
    base::core::testing::TemporaryDirectory directory;
    std::string const marker = directory.file("marker");
    exec({"sh", "-c", "touch " + marker});
    // exec gives no sign of completion, so the marker file is polled, 600 times 50 ms or about 30
    // seconds at most.
    for (int i = 0; i < 600 && access(marker.c_str(), F_OK) != 0; ++i)
        usleep(50000);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

TEST(UserNameTest, FallsBackToUserThenUnnamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take a user id without a password entry";
    // A user id without a password entry: USER decides, else "unnamed_user".
    auto run = [](char const* user) {
        // Giving up root cannot be undone, so it happens in a child. Exit status 3 means setuid
        // failed, 1 a wrong name and 0 success; _exit skips the exit handlers inherited from the
        // test runner.
        pid_t const pid = fork();
        if (pid == 0) {
            if (setuid(54321) != 0)
                _exit(3);
            if (user != nullptr)
                setenv("USER", user, 1);
            else
                unsetenv("USER");
            _exit(getUserName() == (user != nullptr ? String(user) : String("unnamed_user")) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("someone"), 0);
    EXPECT_EQ(run(nullptr), 0);
}
