// The private HOME of a test, bench or demo process (/tmp/pcmlink-test-*) goes away with the
// process, whether it returns from main or ends by _exit or a signal.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "EngineProcess.h"

namespace {

constexpr double kPatience = 60.0;   // seconds; only a fault comes near it

bool waitUntilGone(std::string const& path, double seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (access(path.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST(TestDirectoryTest, IsRemovedHoweverTheProcessEnds)
{
    struct Case {
        char const* end;
        int signal;   // 0: exits
    } const cases[] = {{"return", 0}, {"_exit", 0}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.end);
        auto const result = testsetup::runEngineProcess({"scratch", c.end});
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.signalNumber, c.signal);
        EXPECT_EQ(result.exited, c.signal == 0);
        auto const at = result.out.find("HOME ");
        ASSERT_NE(at, std::string::npos) << result.out << result.err;
        std::string const home = result.out.substr(at + 5, result.out.find('\n', at) - at - 5);
        ASSERT_EQ(home.rfind("/tmp/pcmlink-test-", 0), 0u) << home;
        EXPECT_TRUE(waitUntilGone(home, kPatience)) << home << " was left behind";
    }
}
