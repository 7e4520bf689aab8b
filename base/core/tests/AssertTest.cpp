/*
 * Checks the assertion macros: the text of a failure, the handlers that decide what happens next,
 * and the record file that can take the place of aborting. Handlers are pushed for a single thread
 * or for the whole process and have to be popped again. Failures that end the process run in death
 * tests, and the record file is tested by starting this program again with an environment variable
 * set. Standard error is captured wherever its text matters or would clutter the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/core/ApplicationName.h"
#include "base/core/Assert.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::captureFd;
using base::core::testing::isSelfRunChild;
using base::core::testing::readWholeFile;
using base::core::testing::runSelf;
using base::core::testing::TemporaryDirectory;

namespace {

// Pushes a handler on the calling thread's stack for a scope.
class ThreadHandlerScope {
public:
    // Scopes on one thread must nest, since each pops the top handler. The destructor also runs
    // when a fatal check leaves the test early, which keeps the stack balanced.
    explicit ThreadHandlerScope(AssertionFailedHandler handler) { pushAssertionFailedHandlerForCurrentThread(handler); }
    ~ThreadHandlerScope() { popAssertionFailedHandlerForCurrentThread(); }
};

// Shared by the handlers below, so a test resets sCalls before it counts.
String sLastCondition;
int sCalls = 0;

// Keeps the condition and returns false, after which the failing code carries on.
bool recordingHandler(String const& condition, String const&, char const*, char const*, int, bool*)
{
    sLastCondition = condition;
    ++sCalls;
    return false;
}

// Setting the flag silences the failing site from then on; the pointer is checked because it may
// be null.
bool ignoringHandler(String const&, String const&, char const*, char const*, int, bool* ignore)
{
    ++sCalls;
    if (ignore != nullptr)
        *ignore = true;
    return false;
}

// Returns the value even when it is out of range, provided the handler lets the program go on.
int checkedValue(int value)
{
    ASSERT_IN_RANGE(value, 0, 10);
    return value;
}

} // namespace

TEST(AssertTest, MessageLayout)
{
    std::string const withMessage =
        getAssertionErrorMessage("x > 0", "bad x", "void f()", "File.cpp", 12).getStdString();
    std::string const pid = std::to_string(getProcessId());
    // The bracketed name appears only when it is not blank, so the test holds whatever name is set
    // at this point.
    std::string const name = getApplicationName().isBlank() ? "" : "[" + getApplicationName().getStdString() + "] ";
    // Only the beginning is compared, because the stack trace that starts with "0.    " differs
    // between builds.
    EXPECT_EQ(withMessage.rfind("Assertion failed in process " + name + pid +
                                    "\n\nCondition: x > 0\nbad x\n\nLocation: File.cpp:12\nFunction: void f()\n\n0.    ",
                                0),
              0u)
        << withMessage;

    // An empty message leaves no line of its own, and a negative line number is printed as it is.
    std::string const without = getAssertionErrorMessage("c", "", "g", "F", -3).getStdString();
    EXPECT_NE(without.find("Condition: c\n\nLocation: F:-3\n"), std::string::npos) << without;
}

TEST(AssertTest, ApplicationNameInBrackets)
{
    String const saved = getApplicationName();
    setApplicationName("HOSTRIG");
    std::string const text = getAssertionErrorMessage("c", "", "f", "F", 1).getStdString();
    // A name of only white space must drop the brackets as well as the name.
    setApplicationName(" \t");
    std::string const blank = getAssertionErrorMessage("c", "", "f", "F", 1).getStdString();
    // Restored before the checks, so that later tests see the former name even if these fail.
    setApplicationName(saved);
    std::string const pid = std::to_string(getProcessId());
    EXPECT_EQ(text.rfind("Assertion failed in process [HOSTRIG] " + pid + "\n", 0), 0u);
    EXPECT_EQ(blank.rfind("Assertion failed in process " + pid + "\n", 0), 0u);
}

TEST(AssertTest, ThreadHandlerSeesTheFailureAndTheProgramGoesOn)
{
    ThreadHandlerScope scope(recordingHandler);
    sCalls = 0;
    std::string const error = captureFd(2, [] {
        int const x = 1;
        ASSERT(x == 2);
        ASSERT(x == 1, "never");
        // Out of range, yet the value must come back because the handler does not stop the
        // program.
        EXPECT_EQ(checkedValue(11), 11);
    });
    // Two of the three checks fail: x == 2 and the range check; x == 1 passes and must not reach
    // the handler.
    EXPECT_EQ(sCalls, 2);
    // For a range check, the condition holds both the expression and the actual value.
    EXPECT_EQ(sLastCondition, String("value in range 0...10 (11 in range 0...10)"));
    EXPECT_NE(error.find("Condition: x == 2\n\nLocation: "), std::string::npos) << error;
}

TEST(AssertTest, ThrowingHandlerAndAlignment)
{
    ThreadHandlerScope scope(throwAssertionFailedExceptionOnAssertion);
    captureFd(2, [] {
        // The array itself is 16-byte aligned, so buffer + 1 is certain not to be.
        alignas(16) char buffer[32];
        try {
            ASSERT_ALIGNED(buffer + 1, 16);
            FAIL() << "no exception";
        } catch (AssertionFailedException const& e) {
            EXPECT_NE(e.getMessage().getStdString().find("Condition: buffer + 1 is not 16-byte aligned"),
                      std::string::npos);
        }
        try {
            UNSUPPORTED_OPERATION("sideways");
            FAIL() << "no exception";
        } catch (AssertionFailedException const& e) {
            EXPECT_NE(e.getMessage().getStdString().find("Condition: false\nUnsupported operation: sideways\n"),
                      std::string::npos);
        }
    });
}

// The same site fails three times, but the first call sets the ignore flag, so the handler runs
// just once.
TEST(AssertTest, IgnoredSiteStaysSilent)
{
    ThreadHandlerScope scope(ignoringHandler);
    sCalls = 0;
    std::string const error = captureFd(2, [] {
        for (int i = 0; i < 3; ++i)
            ASSERT(i < 0);
    });
    EXPECT_EQ(sCalls, 1);
    EXPECT_NE(error.find("Assertion ignored: Assertion failed in process"), std::string::npos);
}

TEST(AssertTest, DisabledChecksAreNotEvaluated)
{
    int evaluations = 0;
    ARE_ASSERTIONS_ENABLED = false;
    // The increment reveals whether the condition is evaluated at all while checks are off.
    ASSERT(++evaluations < 0);
    ARE_ASSERTIONS_ENABLED = true;
    EXPECT_EQ(evaluations, 0);
}

// A handler pushed for one thread must take precedence there and leave other threads to the
// process-wide handler.
TEST(AssertTest, ThreadHandlersApplyToTheirThreadOnly)
{
    // Without this, the failing check on the other thread would have no handler and would abort
    // the test program.
    pushAssertionFailedHandler(doNothingOnAssertion);
    ThreadHandlerScope scope(throwAssertionFailedExceptionOnAssertion);
    captureFd(2, [] {
        bool otherThrew = false;
        std::thread([&otherThrew] {
            try {
                ASSERT(false);
            } catch (AssertionFailedException const&) {
                otherThrew = true;
            }
        }).join();
        EXPECT_FALSE(otherThrew);
        EXPECT_THROW(ASSERT(false), AssertionFailedException);
    });
    // Removes the process-wide handler; the one for this thread is popped by the scope's
    // destructor.
    popAssertionFailedHandler();
}

// A debugger counts as attached when the status file has a non-zero TracerPid, in either letter
// case. A missing field or file means there is none.
TEST(AssertTest, TracerPidDecidesAboutTheDebugger)
{
    TemporaryDirectory directory;
    auto attached = [&directory](std::string const& content) {
        base::core::testing::writeWholeFile(directory.file("status"), content);
        return isTracerPidSetInStatusFile(directory.file("status").c_str());
    };
    EXPECT_FALSE(attached("Name:\tx\nTracerPid:\t0\n"));
    EXPECT_TRUE(attached("Name:\tx\ntracerpid:\t7\n"));
    // The value must be read as a whole number, as 10 ends in 0, and a later zero must not undo
    // it.
    EXPECT_TRUE(attached("TracerPid:\t10\nTracerPid:\t0\n"));
    EXPECT_FALSE(attached("Name:\tx\n"));
    EXPECT_FALSE(isTracerPidSetInStatusFile("/no/such/status"));
    // Holds only while the tests themselves are not run under a debugger.
    EXPECT_FALSE(isDebuggerAttached());
}

// The failure is described first and the abort message follows with the same text; the pattern
// between them skips the stack trace, line breaks included.
TEST(AssertDeathTest, FailingCheckWithoutHandlerAborts)
{
    EXPECT_DEATH(
        {
            int const x = 3;
            ASSERT(x == 4, "x must be four");
        },
        "Condition: x == 4\nx must be four(.|\n)*Abort in process [0-9]+\nx must be four\n\nLocation: ");
}

TEST(AssertDeathTest, NullHandlerAborts)
{
    EXPECT_DEATH(
        {
            pushAssertionFailedHandler(nullptr);
            ASSERT(false);
        },
        "Abort in process");
}

TEST(AssertDeathTest, FatalAndIllegalStatesStopTheProcess)
{
    EXPECT_DEATH(FATAL_STATE("could not create mutex"), "Abort in process [0-9]+\nFatal state: could not create mutex\n\nLocation: .*AssertTest.cpp:[0-9]+\n\n0\\.    ");
    EXPECT_DEATH(ILLEGAL_STATE("unreachable"), "Illegal state: unreachable");
    // An empty message leaves out its line, so the location follows directly after the process ID.
    EXPECT_DEATH(abort(String(), __FILE__, __LINE__), "Abort in process [0-9]+\n\nLocation: ");
    EXPECT_DEATH(simulateCrash(1), "simulate crash using abort");
}

TEST(AssertDeathTest, CrashesEndTheProcess)
{
    // The empty pattern matches any output, so only the death of the process is tested.
    EXPECT_DEATH(forceSegfault(), "");
    EXPECT_DEATH(simulateCrash(2), "");
    // Nothing catches the exception: the process ends through std::terminate.
    EXPECT_DEATH([]() noexcept { simulateCrash(3); }(), "");
    EXPECT_DEATH(simulateCrash(4), "");
    EXPECT_DEATH(simulateCrash(0), "Illegal state: simulate crash with illegal state");
    // A number with no crash mode behind it must still end the process, with a message of its own.
    EXPECT_DEATH(simulateCrash(99), "Unknown crash simulation mode");
}

// Runs only in a copy started with TONVIK_CPP_ASSERTS_FILE set.
TEST(AssertChildTest, FailChecksWithTheFile)
{
    // An ordinary run of the whole suite skips this test, since its failing checks need the
    // environment that runSelf sets up.
    if (!isSelfRunChild())
        GTEST_SKIP() << "runs inside AssertTest.FailingChecksAreRecordedInTheFile";
    setApplicationName("HOSTRIG");
    // With a usable record file, both failing checks are written there and execution reaches the
    // printf. Without one, this first check aborts the process.
    ASSERT(1 + 1 == 3, "arithmetic");
    ASSERT(false);
    printf("still running\n");
}

TEST(AssertTest, FailingChecksAreRecordedInTheFile)
{
    TemporaryDirectory directory;
    // None of these directories exist yet, so the library has to create the whole path.
    std::string const file = directory.file("made/by/the/library/asserts.txt");
    auto const result = runSelf("AssertChildTest.FailChecksWithTheFile", {{"TONVIK_CPP_ASSERTS_FILE", file}});
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("still running"), std::string::npos) << result.output;
    // A recorded failure goes to the file and must not be printed as well.
    EXPECT_EQ(result.output.find("Assertion failed"), std::string::npos) << result.output;
    // Opened before main, when no application name is set yet.
    EXPECT_NE(result.output.find("Failing assertions for  process "), std::string::npos) << result.output;

    std::string const records = readWholeFile(file);
    std::string const source = __FILE__;
    // Fields are separated by tabs, beginning with the application name and the source path and
    // ending with the condition and message. A check without a message still has its last field,
    // left empty.
    EXPECT_NE(records.find("HOSTRIG\t" + source + "\t"), std::string::npos) << records;
    EXPECT_NE(records.find("\t1 + 1 == 3\tarithmetic\n"), std::string::npos) << records;
    EXPECT_NE(records.find("\tfalse\t\n"), std::string::npos) << records;

    // A second run appends.
    runSelf("AssertChildTest.FailChecksWithTheFile", {{"TONVIK_CPP_ASSERTS_FILE", file}});
    // Exactly double, as both runs write records of equal length; a process ID in a record could
    // break this.
    EXPECT_EQ(readWholeFile(file).size(), 2 * records.size());

    // An empty value means no file: the check aborts as usual.
    auto const plain = runSelf("AssertChildTest.FailChecksWithTheFile", {{"TONVIK_CPP_ASSERTS_FILE", ""}});
    EXPECT_FALSE(plain.exited && plain.exitStatus == 0) << plain.output;
    EXPECT_NE(plain.output.find("Assertion failed in process [HOSTRIG]"), std::string::npos) << plain.output;
}

// When the record file cannot be created, the error is reported and a failing check aborts as it
// does without a file.
TEST(AssertTest, UnusableFileIsReportedAndChecksGoOnWithoutIt)
{
    TemporaryDirectory directory;
    // An ordinary file stands where a directory is needed, so creating the path fails whatever
    // rights the user has.
    base::core::testing::writeWholeFile(directory.file("blocker"), "");
    auto const result = runSelf("AssertChildTest.FailChecksWithTheFile",
                                {{"TONVIK_CPP_ASSERTS_FILE", directory.file("blocker/asserts.txt")}});
    EXPECT_NE(result.output.find("Error creating file for writing failing assertions to file " +
                                 directory.file("blocker/asserts.txt") + ": "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Abort in process [HOSTRIG]"), std::string::npos) << result.output;
}
