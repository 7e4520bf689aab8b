/*
 * Checks the log in two ways: the bracketed line prefix is built directly from a fixed time, while
 * whole lines are read back from descriptor 1 during a capture. The prefix tests compare against
 * literal strings, and the captured lines, stamped by the running clock, are matched with patterns
 * or searched for fixed parts. Colour depends on the kind of output, so that test starts the
 * program again with and without a terminal. The application name and the log sink are shared by
 * the whole process, so a test that changes them here puts the old value back.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/ApplicationName.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::captureFd;
using base::core::testing::isSelfRunChild;
using base::core::testing::runSelf;

namespace {

// std::tm counts years from 1900 and months from 0, so 2026 and 3 are stored as 126 and 2. Nothing
// normalises the result, and the weekday and day of the year stay 0.
std::tm localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// The moment is fixed at 2026-3-7 9:05:02, so expected prefixes can be written out in full. The
// default of 45 milliseconds shows the zero padding, as ".045".
std::string prefix(String const& application, String const& category, LogSeverity severity, bool terminal,
                   int milliseconds = 45)
{
    StringBuilder line;
    detail::appendLogLinePrefix(line, localTime(2026, 3, 7, 9, 5, 2), milliseconds, application, category, severity,
                                terminal);
    return line.toString().getStdString();
}

// Restores the application name a test changes.
class ApplicationNameScope {
public:
    // The initializer reads the old name before the body sets the new one. The destructor then
    // restores it even when a failed ASSERT leaves the test early.
    explicit ApplicationNameScope(String const& name) : mSaved(getApplicationName()) { setApplicationName(name); }
    ~ApplicationNameScope() { setApplicationName(mSaved); }

private:
    String mSaved;
};

} // namespace

TEST(LogTest, LinePrefixPadsOnlyTheMilliseconds)
{
    EXPECT_EQ(prefix("HOSTRIG", "", LogSeverity::Error, false), "[2026-3-7 9:5:2.045 HOSTRIG error] ");
    EXPECT_EQ(prefix("HOSTRIG", "Pipes", LogSeverity::Warning, false, 999),
              "[2026-3-7 9:5:2.999 HOSTRIG Pipes warning] ");
    // An empty application name and a category of blanks alone both vanish together with their
    // separating space.
    EXPECT_EQ(prefix("", " \t", LogSeverity::Info, false, 0), "[2026-3-7 9:5:2.000 info] ");
    EXPECT_EQ(prefix("HOSTRIG", "", static_cast<LogSeverity>(9), false), "[2026-3-7 9:5:2.045 HOSTRIG ???] ");
}

TEST(LogTest, ColoursBySeverity)
{
    struct Case {
        LogSeverity severity;
        char const* colour;
    };
    // Critical and Fatal share one colour, and the unnamed value 7 gets the same sequence as Info.
    Case const cases[] = {{LogSeverity::Info, "\x1b[0m"},     {LogSeverity::Warning, "\x1b[33m"},
                          {LogSeverity::Error, "\x1b[31m"},   {LogSeverity::Critical, "\x1b[35m"},
                          {LogSeverity::Fatal, "\x1b[35m"},   {static_cast<LogSeverity>(7), "\x1b[0m"}};
    // rfind with position 0 can match only at the very start, so a result of 0 means the prefix
    // begins with the colour.
    for (Case const& c : cases)
        EXPECT_EQ(prefix("A", "", c.severity, true).rfind(c.colour, 0), 0u) << severityName(c.severity);
}

TEST(LogTest, SeverityNames)
{
    EXPECT_STREQ(severityName(LogSeverity::Debug), "debug");
    EXPECT_STREQ(severityName(LogSeverity::Critical), "critical");
    EXPECT_STREQ(severityName(static_cast<LogSeverity>(7)), "???");
    // A value below the range must give the fallback name just as one above it does.
    EXPECT_STREQ(severityName(static_cast<LogSeverity>(-1)), "???");
}

TEST(LogTest, WritesOneLineToStandardOutput)
{
    ApplicationNameScope name("HOSTRIG");
    std::string const output = captureFd(1, [] { logError("PluginHost: x"); });
    // regex_match has to cover the whole output, so a second line or a missing newline fails. Date
    // and time fields may have one digit, but the milliseconds need three.
    std::regex const line(R"(\[\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\.\d{3} HOSTRIG error\] PluginHost: x\n)");
    EXPECT_TRUE(std::regex_match(output, line)) << output;
    // Redirected to a file: no escape sequences.
    EXPECT_EQ(output.find('\x1b'), std::string::npos);

    std::string const info = captureFd(1, [] { log("Cat", LogSeverity::Info, String("m")); });
    EXPECT_NE(info.find(" HOSTRIG Cat info] m\n"), std::string::npos) << info;
}

TEST(LogTest, DroppedAndEmptyMessagesWriteNothing)
{
    bool called = false;
    std::string const output = captureFd(1, [&called] {
        // For dropped severities the builder must not even run, which the flag records. This holds
        // while no sink is set; the sink test below expects a Debug builder to run.
        log("", LogSeverity::Debug, [&called](StringBuilder&) { called = true; });
        log("", LogSeverity::Trace, [&called](StringBuilder&) { called = true; });
        // Error is written when it has text, so these three calls test emptiness alone: no
        // characters, only blanks, and a builder that appends nothing.
        log("", LogSeverity::Error, String());
        log("", LogSeverity::Error, String(" \t "));
        log("", LogSeverity::Error, [](StringBuilder&) {});
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(output, "");
}

TEST(LogTest, BuilderExceptionsPassToTheCaller)
{
    // The thrown int has to leave log() with its type intact, and the text already appended must
    // not reach the output.
    std::string const output = captureFd(1, [] {
        EXPECT_THROW(log("", LogSeverity::Error, [](StringBuilder& line) {
                         line.append("partial");
                         throw 42;
                     }),
                     int);
    });
    EXPECT_EQ(output, "");
}

TEST(LogTest, LinesOfManyThreadsStayWhole)
{
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    std::string const output = captureFd(1, [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t] {
                // Each thread has its own letter and length, from 300 times 'a' for t = 0 to 580
                // times 'h' for t = 7, so mixed or cut lines can be told apart.
                std::string const body(300 + 40 * t, char('a' + t));
                for (int i = 0; i < LINES; ++i)
                    logInfo(String(body));
            });
        }
        for (auto& thread : threads)
            thread.join();
    });
    // The back reference \2 requires the whole body to repeat its first letter. The application
    // name is optional because this test sets none.
    std::regex const line(R"(\[[-0-9 :.]+ (\S+ )?info\] ([a-h])\2*)");
    size_t start = 0;
    int count = 0;
    while (start < output.size()) {
        size_t const end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string const text = output.substr(start, end - start);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text.substr(0, 80);
        int const t = match[2].str()[0] - 'a';
        // The first "] " ends the prefix and the 2 skips it, leaving the body length. A line of
        // 'c' gives t = 2 and must have 380 characters.
        EXPECT_EQ(text.size() - text.find("] ") - 2, size_t(300 + 40 * t));
        start = end + 1;
        ++count;
    }
    EXPECT_EQ(count, THREADS * LINES);
}

TEST(LogTest, ElapsedTimeStamp)
{
    std::string const output = captureFd(1, [] { logWithProcessTime("started"); });
    // The elapsed time belongs to the message, so it follows the normal prefix in brackets of its
    // own.
    std::regex const line(R"(\[.*info\] \[\d+:\d+:\d+\.\d+\] started\n)");
    EXPECT_TRUE(std::regex_match(output, line)) << output;
}

// Runs only in a copy whose standard output is a pseudo-terminal.
TEST(LogChildTest, WriteOnTerminal)
{
    if (!isSelfRunChild())
        GTEST_SKIP() << "runs inside LogTest.ColourOnlyOnATerminal";
    // The name is not restored, as it changes only in the child copy.
    setApplicationName("HOSTRIG");
    log("", LogSeverity::Warning, String("careful"));
    logInfo("plain");
}

TEST(LogTest, ColourOnlyOnATerminal)
{
    // The last argument decides whether the child's output is a terminal; the second run below
    // passes false and expects no escape sequences.
    auto const result = runSelf("LogChildTest.WriteOnTerminal", {}, true);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The terminal turns "\n" into "\r\n".
    EXPECT_NE(result.output.find("\x1b[33m["), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" HOSTRIG warning] careful\x1b[0m\r\n"), std::string::npos) << result.output;
    // An Info line opens with the reset sequence itself. The reset that ends the line before is
    // followed by "\r\n", so it cannot satisfy this search.
    EXPECT_NE(result.output.find("\x1b[0m["), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" HOSTRIG info] plain\x1b[0m\r\n"), std::string::npos) << result.output;

    auto const redirected = runSelf("LogChildTest.WriteOnTerminal", {}, false);
    EXPECT_NE(redirected.output.find(" HOSTRIG warning] careful\n"), std::string::npos) << redirected.output;
    EXPECT_EQ(redirected.output.find("\x1b["), std::string::npos);
}

TEST(LogTest, ASinkSeesEveryLineAndTheStandardOutputStillDropsTheQuietOnes)
{
    std::vector<std::string> seen;
    // The sink holds a reference to the local vector, so the previous sink must be back in place
    // before this test returns.
    LogSink const previous = setLogSink([&seen](String const& category, LogSeverity severity, String const& message) {
        seen.push_back(category.getStdString() + "|" + severityName(severity) + "|" + message.getStdString());
    });
    std::string const output = captureFd(1, [] {
        log("cat", LogSeverity::Trace, String("quiet"));
        log("", LogSeverity::Debug, [](StringBuilder& line) { line.append("quieter"); });
        log("cat", LogSeverity::Error, String("loud"));
        // An empty line is dropped before the sink too, which is why only three entries are
        // expected.
        log("", LogSeverity::Error, [](StringBuilder&) {});
    });
    setLogSink(previous);
    log("", LogSeverity::Error, String("after removal"));
    EXPECT_EQ(seen, (std::vector<std::string>{"cat|trace|quiet", "|debug|quieter", "cat|error|loud"}));
    // "quiet" is also the start of "quieter", so one search covers both dropped messages.
    EXPECT_EQ(output.find("quiet"), std::string::npos);
    EXPECT_NE(output.find("loud"), std::string::npos);
}
