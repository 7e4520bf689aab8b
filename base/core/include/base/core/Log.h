#pragma once

#include <ctime>
#include <functional>
#include <type_traits>

#include "base/core/String.h"
#include "base/core/StringBuilder.h"

namespace base::core {

// Severity of a log line. Debug and trace lines are never written.
enum class LogSeverity : int {
    Debug = 0,
    Trace = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    Fatal = 6,
};

// "debug" ... "fatal"; "???" outside the enumeration.
char const* severityName(LogSeverity severity);

namespace detail {

using LogBuilderCall = void (*)(void* builder, StringBuilder& line);
void writeLogLine(String const& category, LogSeverity severity, LogBuilderCall call, void* builder);
// The line up to the message: colour (on a terminal), "[" date and time, the
// application name and category when not blank, the severity name and "] ".
void appendLogLinePrefix(StringBuilder& line, std::tm const& localTime, int milliseconds, String const& applicationName,
                         String const& category, LogSeverity severity, bool terminal);
char const* severityColour(LogSeverity severity);
bool isStandardOutputTerminal();
bool hasLogSink();
void writeToLogSink(String const& category, LogSeverity severity, LogBuilderCall call, void* builder);

} // namespace detail

// Receives every log line's category, severity and message, debug and trace lines
// included, besides what the standard output writes. For tests and tools that must
// see lines the standard output leaves out.
using LogSink = std::function<void(String const& category, LogSeverity severity, String const& message)>;
// Installs the sink (an empty function removes it); returns the one it replaces. The
// sink may be called on any thread, also while it is being replaced.
LogSink setLogSink(LogSink sink);

// Writes one line to standard output: "[" date and time, the application name, the
// category, the severity, "] " and what `builder` (a callable taking StringBuilder&)
// appends. Below info the builder is not called; a builder that appends nothing writes
// nothing. A log sink sees every line, below info too. Coloured only when standard output is a terminal. Each line reaches the
// descriptor whole, so lines of different threads never interleave. Any thread.
template <class Builder>
    requires std::is_invocable_v<Builder&, StringBuilder&>
void log(String const& category, LogSeverity severity, Builder&& builder)
{
    using Callable = std::remove_reference_t<Builder>;
    detail::LogBuilderCall const call = [](void* callable, StringBuilder& line) {
        (*static_cast<Callable*>(callable))(line);
    };
    void* const callable = const_cast<void*>(static_cast<void const*>(&builder));
    if (static_cast<int>(severity) < static_cast<int>(LogSeverity::Info)) {
        if (detail::hasLogSink())
            detail::writeToLogSink(category, severity, call, callable);
        return;
    }
    detail::writeLogLine(category, severity, call, callable);
}

// A message that is empty or only white space is not logged.
void log(String const& category, LogSeverity severity, String const& message);
void logError(String const& message);
void logInfo(String const& message);
// The message behind the elapsed time since the application start.
void logWithProcessTime(String const& message);

} // namespace base::core
