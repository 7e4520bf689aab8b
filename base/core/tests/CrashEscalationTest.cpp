#include <csignal>

#include <gtest/gtest.h>

#include "base/core/Assert.h"
#include "support/ChildRun.h"

using namespace base::core;
using base::core::testing::ChildResult;
using base::core::testing::runInChild;

// How the library's deliberate ends really end a process: a forced crash by
// SIGSEGV (not a trap instruction the compiler made of a null store, not a
// sanitizer exit), a breaking assertion by SIGTRAP.

namespace {

// Why a sanitized build cannot show the real end of a forced crash; null when it can.
#if defined(__SANITIZE_ADDRESS__)
constexpr char const* kSanitizedCrash = "the undefined-behaviour sanitizer stops the null store before it faults";
#elif defined(__SANITIZE_THREAD__)
constexpr char const* kSanitizedCrash = "the thread sanitizer turns the fault into a report and an exit";
#else
constexpr char const* kSanitizedCrash = nullptr;
#endif

} // namespace

TEST(CrashEscalationTest, ForcedCrashDiesBySegmentationFault)
{
    if (kSanitizedCrash != nullptr)
        GTEST_SKIP() << kSanitizedCrash;
    ChildResult const result = runInChild([]() -> int { forceSegfault(); });
    EXPECT_FALSE(result.exited) << result.exitStatus << result.err;
    EXPECT_EQ(result.signalNumber, SIGSEGV);
}

TEST(CrashEscalationTest, ForcedCrashEscalatesPastAnIgnoredSignal)
{
    if (kSanitizedCrash != nullptr)
        GTEST_SKIP() << kSanitizedCrash;
    // With SIGSEGV ignored, the raise of the second step does nothing; the
    // faults of the other steps still end the process (the kernel does not let
    // a process ignore a fault it caused).
    ChildResult const result = runInChild([]() -> int {
        signal(SIGSEGV, SIG_IGN);
        forceSegfault();
    });
    EXPECT_FALSE(result.exited) << result.exitStatus << result.err;
    EXPECT_EQ(result.signalNumber, SIGSEGV);
}

TEST(CrashEscalationTest, BreakingAssertionRaisesSigtrap)
{
    ChildResult const result = runInChild([] {
        pushAssertionFailedHandler(&breakOnAssertion);
        bool volatile broken = false;
        ASSERT(broken, "breaks here");
        return 10;
    });
    EXPECT_FALSE(result.exited) << result.exitStatus << result.err;
    EXPECT_EQ(result.signalNumber, SIGTRAP);
    EXPECT_NE(result.err.find("breaks here"), std::string::npos) << result.err;
}
