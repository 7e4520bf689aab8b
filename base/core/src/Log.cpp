#include "base/core/Log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "base/core/ApplicationName.h"
#include "base/core/StandardStreams.h"
#include "base/core/System.h"

namespace base::core {

namespace {

constexpr char RESET_SEQUENCE[] = "\x1b[0m";

} // namespace

char const* severityName(LogSeverity severity)
{
    switch (severity) {
    case LogSeverity::Debug:
        return "debug";
    case LogSeverity::Trace:
        return "trace";
    case LogSeverity::Info:
        return "info";
    case LogSeverity::Warning:
        return "warning";
    case LogSeverity::Error:
        return "error";
    case LogSeverity::Critical:
        return "critical";
    case LogSeverity::Fatal:
        return "fatal";
    }
    return "???";
}

namespace detail {

char const* severityColour(LogSeverity severity)
{
    switch (severity) {
    case LogSeverity::Warning:
        return "\x1b[33m";
    case LogSeverity::Error:
        return "\x1b[31m";
    case LogSeverity::Critical:
    case LogSeverity::Fatal:
        return "\x1b[35m";
    default:
        return RESET_SEQUENCE;
    }
}

bool isStandardOutputTerminal()
{
    static bool const terminal = isatty(1) == 1;
    return terminal;
}

void appendLogLinePrefix(StringBuilder& line, std::tm const& localTime, int milliseconds, String const& applicationName,
                         String const& category, LogSeverity severity, bool terminal)
{
    if (terminal)
        line.append(severityColour(severity));
    char millis[8];
    std::snprintf(millis, sizeof(millis), "%03d", milliseconds);
    line.append("[")
        .append(localTime.tm_year + 1900)
        .append("-")
        .append(localTime.tm_mon + 1)
        .append("-")
        .append(localTime.tm_mday)
        .append(" ")
        .append(localTime.tm_hour)
        .append(":")
        .append(localTime.tm_min)
        .append(":")
        .append(localTime.tm_sec)
        .append(".")
        .append(millis);
    if (!applicationName.isBlank())
        line.append(" ").append(applicationName);
    if (!category.isBlank())
        line.append(" ").append(category);
    line.append(" ").append(severityName(severity)).append("] ");
}

void writeLogLine(String const& category, LogSeverity severity, LogBuilderCall call, void* builder)
{
    timeval now;
    gettimeofday(&now, nullptr);
    time_t const seconds = now.tv_sec;
    std::tm localTime;
    localtime_r(&seconds, &localTime);
    bool const terminal = isStandardOutputTerminal();

    StringBuilder line;
    appendLogLinePrefix(line, localTime, static_cast<int>(now.tv_usec / 1000), getApplicationName(), category, severity,
                        terminal);
    unsigned int const prefixLength = line.getLength();
    call(builder, line);
    if (line.getLength() == prefixLength)
        return;
    if (terminal)
        line.append(RESET_SEQUENCE);
    getOut()->writeLine(line);
}

} // namespace detail

void log(String const& category, LogSeverity severity, String const& message)
{
    if (message.isBlank())
        return;
    log(category, severity, [&message](StringBuilder& line) { line.append(message); });
}

void logError(String const& message)
{
    log(String::EMPTY, LogSeverity::Error, message);
}

void logInfo(String const& message)
{
    log(String::EMPTY, LogSeverity::Info, message);
}

void logWithProcessTime(String const& message)
{
    log(String::EMPTY, LogSeverity::Info, [&message](StringBuilder& line) {
        line.append(getTimeMicrosSinceApplicationStartFormatted()).append(" ").append(message);
    });
}

} // namespace base::core
