#pragma once

#include <cstdint>

#include "base/core/String.h"

namespace base::core {

// Decides what a failing check does. True asks the check site to break into the
// debugger; false lets the program go on. May set *ignore (when not null) to
// silence the site for the rest of the process.
using AssertionFailedHandler = bool (*)(String const& condition, String const& message, char const* function,
                                        char const* file, int line, bool* ignore);

// While false no check is evaluated.
extern bool ARE_ASSERTIONS_ENABLED;

// Records a failing check in the failing-assertions file when one is configured
// (and returns false unless a debugger is attached); otherwise prints it on standard
// error and asks the handler of the calling thread, else of the process, else aborts.
bool assertionFailed(String const& condition, String const& message, char const* function, char const* file,
                     int line, bool* ignore);
void assertionIgnored(String const& condition, String const& message, char const* function, char const* file,
                      int line);
[[noreturn]] void releaseCheckFailed(String const& condition, String const& message, char const* function,
                                     char const* file, int line);
String getAssertionErrorMessage(String const& condition, String const& message, char const* function,
                                char const* file, int line);

// Ends the process: records the message in the failing-assertions file, prints it with
// the location and a stack trace on standard error, waits a second for other output
// and dies by SIGSEGV (so a crash handler or the core dump takes over).
[[noreturn]] void abort(String const& message, char const* file, int line);
[[noreturn]] void forceSegfault();

// Handler stacks; a null entry on top makes a failing check abort.
void pushAssertionFailedHandler(AssertionFailedHandler handler);
void popAssertionFailedHandler();
void pushAssertionFailedHandlerForCurrentThread(AssertionFailedHandler handler);
void popAssertionFailedHandlerForCurrentThread();

bool isDebuggerAttached();
// For the debug dialog, when the user reports a debugger it attached meanwhile.
void setDebuggerAttached(bool attached);
bool hasTimingBeenAffectedByDebugging();
void timingHasBeenAffectedByDebugging();

// Up to 100 frames of the calling thread, one numbered line each.
String getStackTrace();

// Reads the tracer id from a /proc/<pid>/status style text file; false when the
// file cannot be read or names no tracer.
bool isTracerPidSetInStatusFile(char const* path);

// The library's handlers.
bool abortOnAssertion(String const& condition, String const& message, char const* function, char const* file,
                      int line, bool* ignore);
bool breakOnAssertion(String const& condition, String const& message, char const* function, char const* file,
                      int line, bool* ignore);
bool doNothingOnAssertion(String const& condition, String const& message, char const* function, char const* file,
                          int line, bool* ignore);
bool throwAssertionFailedExceptionOnAssertion(String const& condition, String const& message, char const* function,
                                              char const* file, int line, bool* ignore);
// When INTERACTIVE_ASSERTS is "true", does what the interactive handler registered with
// setInteractiveAssertionHandler does (the debug dialog's askUserOnAssertion); false
// otherwise or while none is registered.
bool askUserIfEnvVarSetOnAssertion(String const& condition, String const& message, char const* function,
                                   char const* file, int line, bool* ignore);

void setInteractiveAssertionHandler(AssertionFailedHandler handler);

// Thrown by throwAssertionFailedExceptionOnAssertion; deliberately outside the
// Exception family so that ordinary handlers do not swallow it.
class AssertionFailedException {
public:
    explicit AssertionFailedException(String message) : mMessage(static_cast<String&&>(message)) {}
    String const& getMessage() const { return mMessage; }

private:
    String mMessage; // the full text of getAssertionErrorMessage
};

// Thrown only by the crash simulation: nothing catches it, so the process ends
// through std::terminate.
struct ThisExceptionIsNeverCaught {};

namespace detail {

// The part of a check site that runs only on failure: true asks for a breakpoint.
bool checkFailed(char const* condition, String const& message, char const* function, char const* file, int line,
                 bool* ignore);
bool rangeCheckFailed(char const* checkText, String const& value, String const& low, String const& high,
                      char const* function, char const* file, int line, bool* ignore);
bool alignmentCheckFailed(char const* expression, uintptr_t alignment, char const* function, char const* file,
                          int line, bool* ignore);
void reportIgnored(char const* condition, String const& message, char const* function, char const* file, int line);
String unsupportedOperationMessage(String const& reason);
[[noreturn]] void stateFailed(char const* prefix, String const& reason, char const* file, int line);

String valueText(long long value);
String valueText(unsigned long long value);
String valueText(double value);
inline String valueText(int value) { return valueText(static_cast<long long>(value)); }
inline String valueText(long value) { return valueText(static_cast<long long>(value)); }
inline String valueText(unsigned int value) { return valueText(static_cast<unsigned long long>(value)); }
inline String valueText(unsigned long value) { return valueText(static_cast<unsigned long long>(value)); }
inline String valueText(float value) { return valueText(static_cast<double>(value)); }

inline void breakpoint() { __asm__ volatile("int3"); }

} // namespace detail

} // namespace base::core

// ASSERT(condition) or ASSERT(condition, message): a consistency check.
#define ASSERT(condition, ...)                                                                                       \
    do {                                                                                                             \
        static bool sBaseCoreIgnore_ = false;                                                                        \
        if (::base::core::ARE_ASSERTIONS_ENABLED && !sBaseCoreIgnore_ && !(condition)) {                            \
            ::base::core::String const baseCoreMessage_{__VA_ARGS__};                                                \
            if (::base::core::detail::checkFailed(#condition, baseCoreMessage_, __PRETTY_FUNCTION__, __FILE__,      \
                                                  __LINE__, &sBaseCoreIgnore_)) {                                    \
                ::base::core::detail::breakpoint();                                                                  \
            } else if (sBaseCoreIgnore_) {                                                                           \
                ::base::core::detail::reportIgnored(#condition, baseCoreMessage_, __PRETTY_FUNCTION__, __FILE__,    \
                                                    __LINE__);                                                       \
            }                                                                                                        \
        }                                                                                                            \
    } while (0)

// The value must lie in low...high, both included.
#define ASSERT_IN_RANGE(value, low, high)                                                                            \
    do {                                                                                                             \
        static bool sBaseCoreIgnore_ = false;                                                                        \
        if (::base::core::ARE_ASSERTIONS_ENABLED && !sBaseCoreIgnore_) {                                            \
            auto const baseCoreValue_ = (value);                                                                     \
            auto const baseCoreLow_ = (low);                                                                         \
            auto const baseCoreHigh_ = (high);                                                                       \
            if (baseCoreValue_ < baseCoreLow_ || baseCoreValue_ > baseCoreHigh_) {                                   \
                char const* const baseCoreText_ = #value " in range " #low "..." #high;                              \
                if (::base::core::detail::rangeCheckFailed(                                                          \
                        baseCoreText_, ::base::core::detail::valueText(baseCoreValue_),                              \
                        ::base::core::detail::valueText(baseCoreLow_), ::base::core::detail::valueText(baseCoreHigh_), \
                        __PRETTY_FUNCTION__, __FILE__, __LINE__, &sBaseCoreIgnore_)) {                               \
                    ::base::core::detail::breakpoint();                                                              \
                } else if (sBaseCoreIgnore_) {                                                                       \
                    ::base::core::detail::reportIgnored(baseCoreText_, ::base::core::String(), __PRETTY_FUNCTION__, \
                                                        __FILE__, __LINE__);                                         \
                }                                                                                                    \
            }                                                                                                        \
        }                                                                                                            \
    } while (0)

// The address must be a multiple of the alignment.
#define ASSERT_ALIGNED(pointer, alignment)                                                                           \
    do {                                                                                                             \
        static bool sBaseCoreIgnore_ = false;                                                                        \
        if (::base::core::ARE_ASSERTIONS_ENABLED && !sBaseCoreIgnore_) {                                            \
            uintptr_t const baseCoreAlignment_ = static_cast<uintptr_t>(alignment);                                  \
            if (reinterpret_cast<uintptr_t>(pointer) % baseCoreAlignment_ != 0) {                                    \
                if (::base::core::detail::alignmentCheckFailed(#pointer, baseCoreAlignment_, __PRETTY_FUNCTION__,   \
                                                               __FILE__, __LINE__, &sBaseCoreIgnore_)) {             \
                    ::base::core::detail::breakpoint();                                                              \
                }                                                                                                    \
            }                                                                                                        \
        }                                                                                                            \
    } while (0)

// A case the library does not support was asked for.
#define UNSUPPORTED_OPERATION(reason)                                                                                \
    do {                                                                                                             \
        static bool sBaseCoreIgnore_ = false;                                                                        \
        if (::base::core::ARE_ASSERTIONS_ENABLED && !sBaseCoreIgnore_) {                                            \
            ::base::core::String const baseCoreMessage_ =                                                            \
                ::base::core::detail::unsupportedOperationMessage(::base::core::String(reason));                     \
            if (::base::core::detail::checkFailed("false", baseCoreMessage_, __PRETTY_FUNCTION__, __FILE__,         \
                                                  __LINE__, &sBaseCoreIgnore_)) {                                    \
                ::base::core::detail::breakpoint();                                                                  \
            } else if (sBaseCoreIgnore_) {                                                                           \
                ::base::core::detail::reportIgnored("false", baseCoreMessage_, __PRETTY_FUNCTION__, __FILE__,       \
                                                    __LINE__);                                                       \
            }                                                                                                        \
        }                                                                                                            \
    } while (0)

// A system call the library cannot survive failed: ends the process.
#define FATAL_STATE(reason) ::base::core::detail::stateFailed("Fatal state: ", ::base::core::String(reason), __FILE__, __LINE__)
// An impossible branch was reached: ends the process.
#define ILLEGAL_STATE(reason) ::base::core::detail::stateFailed("Illegal state: ", ::base::core::String(reason), __FILE__, __LINE__)
