/*
 * Writes log messages as prefixed lines to standard output and passes the bare message to an
 * optional sink. Text comes from a builder callback: writeLogLine runs it, stops if the result is
 * empty, calls the sink, and then writes time, application, category and severity in front of the
 * message. The sink is held by a shared pointer that is copied out under a mutex and called after
 * the mutex is released.
 */
#include "base/core/Log.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/core/ApplicationName.h"
#include "base/core/StandardStreams.h"
#include "base/core/System.h"

namespace base::core {

namespace {

constexpr char RESET_SEQUENCE[] = "\x1b[0m";

std::mutex sSinkMutex;
std::shared_ptr<LogSink> sSink;  // under sSinkMutex
std::atomic<bool> sHasSink{false}; // spares the lines the lock while no sink is installed

// The copy keeps the sink alive while it runs, even if another thread replaces it meanwhile. As
// the lock is already released, a sink may itself call setLogSink without deadlock.
std::shared_ptr<LogSink> currentSink()
{
    std::lock_guard<std::mutex> lock(sSinkMutex);
    return sSink;
}

} // namespace

// Returns the former sink so that a caller can restore it later, or an empty one if there was
// none. Passing an empty sink removes the current one.
LogSink setLogSink(LogSink sink)
{
    std::shared_ptr<LogSink> replacement = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> lock(sSinkMutex);
    std::shared_ptr<LogSink> previous = std::move(sSink);
    sSink = std::move(replacement);
    // Stored under the lock, so that concurrent calls cannot leave the flag disagreeing with the
    // pointer.
    sHasSink.store(sSink != nullptr);
    return previous ? *previous : LogSink();
}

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
    // Reached only by a value outside the enumeration.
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
    // Debug, trace and info keep the terminal's normal colour.
    default:
        return RESET_SEQUENCE;
    }
}

bool hasLogSink()
{
    return sHasSink.load();
}

void writeToLogSink(String const& category, LogSeverity severity, LogBuilderCall call, void* builder)
{
    std::shared_ptr<LogSink> const sink = currentSink();
    // A sink can be removed after hasLogSink returned true, so the pointer decides, not the flag.
    if (!sink)
        return;
    StringBuilder message;
    call(builder, message);
    if (message.getLength() != 0)
        (*sink)(category, severity, String(message));
}

bool isStandardOutputTerminal()
{
    // Asked once per process; redirecting descriptor 1 later does not change the answer.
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
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 stand for 2024 and March. Only the
    // milliseconds are padded here: 7 becomes "007".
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
    // The time is taken before the builder runs, so a slow builder does not shift the timestamp.
    timeval now;
    gettimeofday(&now, nullptr);
    time_t const seconds = now.tv_sec;
    std::tm localTime;
    localtime_r(&seconds, &localTime);
    bool const terminal = isStandardOutputTerminal();

    StringBuilder message;
    // Run once, with the result shared by the sink and the line, so side effects in the builder do
    // not happen twice.
    call(builder, message);
    if (message.getLength() == 0)
        return;
    // The sink comes first; if it throws, the line is not written.
    if (std::shared_ptr<LogSink> const sink = hasLogSink() ? currentSink() : nullptr)
        (*sink)(category, severity, String(message));
    StringBuilder line;
    appendLogLinePrefix(line, localTime, static_cast<int>(now.tv_usec / 1000), getApplicationName(), category, severity,
                        terminal);
    line.append(message);
    if (terminal)
        line.append(RESET_SEQUENCE);
    getOut()->writeLine(line);
}

} // namespace detail

void log(String const& category, LogSeverity severity, String const& message)
{
    // Stricter than the builder path, which drops only zero-length text: here a message of spaces
    // is dropped too.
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

// The elapsed time is read when the builder runs. Since it is part of the text, even an empty
// message produces a line.
void logWithProcessTime(String const& message)
{
    log(String::EMPTY, LogSeverity::Info, [&message](StringBuilder& line) {
        line.append(getTimeMicrosSinceApplicationStartFormatted()).append(" ").append(message);
    });
}

} // namespace base::core
