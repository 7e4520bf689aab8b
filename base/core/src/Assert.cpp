/*
 * Decides what happens once a check has failed. assertionFailed first tries to record the failure
 * in a file named by an environment variable. If that does not settle it, the full message goes to
 * stderr and a handler is chosen: the current thread's newest, else the process-wide newest, else
 * abortOnAssertion. Its bool result then goes back to the caller. Release checks and aborts
 * consult no handler; they report and end in forceSegfault. A static initialiser sets the debugger
 * flag and opens the file before any of this is normally needed.
 */
#include "base/core/Assert.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/core/ApplicationName.h"
#include "base/core/FileOutputStream.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/LockGuard.h"
#include "base/core/Log.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/ThreadSafeOutputStream.h"

namespace base::core {

bool ARE_ASSERTIONS_ENABLED = true;

namespace {

// Process-wide handler stack. The host pushes once early and never pops; the lock only
// keeps a late push from tearing a concurrent read.
std::mutex& processHandlersMutex()
{
    // Created on first use and never destroyed, so handlers can be pushed or looked up during
    // static initialisation and process exit.
    static std::mutex* const mutex = new std::mutex();
    return *mutex;
}

std::vector<AssertionFailedHandler>& processHandlers()
{
    static std::vector<AssertionFailedHandler>* const handlers = new std::vector<AssertionFailedHandler>();
    return *handlers;
}

// Each thread sees only its own stack, so no lock is needed. A non-empty stack here hides the
// process-wide one.
thread_local std::vector<AssertionFailedHandler> tThreadHandlers;

AssertionFailedHandler sInteractiveHandler = nullptr;
bool sDebuggerAttached = false;
bool sTimingAffected = false;

// The failing-assertions file. Opened (or given up) once; then read without the lock.
struct FailingAssertionsFile {
    // Recursive because opening the file may itself fail a check on the same thread, which leads
    // back into openFailingAssertionsFile.
    RecursiveMutex mutex;
    bool tried = false;
    SmartPtr<OutputStream> stream;
    // Set once the stream is complete. Readers use this pointer instead of the SmartPtr, which is
    // guarded by the mutex.
    std::atomic<OutputStream*> published{nullptr};
};

FailingAssertionsFile& failingAssertionsFile()
{
    // Never destroyed: aborts during process exit still record here.
    static FailingAssertionsFile* const file = new FailingAssertionsFile();
    return *file;
}

OutputStream* openFailingAssertionsFile()
{
    FailingAssertionsFile& state = failingAssertionsFile();
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully built stream.
    if (OutputStream* stream = state.published.load(std::memory_order_acquire))
        return stream;
    LockGuard guard(state.mutex);
    if (state.stream.isNull() && !state.tried) {
        // Marked before the work starts, so a failed open is not retried, and a check failing
        // during the open gets null here and falls back to stderr.
        state.tried = true;
        bool found = false;
        String const value = getEnvVar("TONVIK_CPP_ASSERTS_FILE", &found);
        // An unset or empty variable turns the file off for the rest of the process, because tried
        // is already true.
        if (found && value.getLength() > 0) {
            try {
                FilePath const path = LocalFileSystem::filePathFromNative(value);
                LocalFileSystem::getInstance().createDirectories(path.getParent());
                SmartPtr<OutputStream> const file =
                    FileOutputStream::create(value, true, TextEncoding::getUTF8(), 4096);
                state.stream = new ThreadSafeOutputStream(file.get(), true);
                state.published.store(state.stream.get(), std::memory_order_release);
                getOut()->writeLine(StringBuilder("Failing assertions for ")
                                        .append(getApplicationName())
                                        .append(" process ")
                                        .append(getProcessId())
                                        .append(" will be written to ")
                                        .append(value));
            } catch (IOException const& e) {
                getError()->writeLine(StringBuilder("Error creating file for writing failing assertions to file ")
                                          .append(value)
                                          .append(": ")
                                          .append(e.getMessage()));
            }
        }
    }
    return state.stream.get();
}

// Returns true when the failure has been recorded and should go no further.
bool writeFailingAssertionToFile(String const& condition, String const& message, char const* file, int line)
{
    OutputStream* const stream = openFailingAssertionsFile();
    if (stream == nullptr)
        return false;
    StringBuilder record;
    record.append(getApplicationName())
        .append("\t")
        .append(file)
        .append("\t")
        .append(line)
        .append("\t")
        .append(condition)
        .append("\t")
        .append(message);
    try {
        stream->writeLine(record);
        // Flushed per record, so the line has left the stream's buffer even if the process dies
        // right after.
        stream->flush();
    } catch (IOException const&) {
        // A failed write counts as not recorded, so the failure still reaches stderr and the
        // handlers.
        return false;
    }
    // With a debugger attached the record is written all the same, but the failure carries on to
    // the handler.
    return !sDebuggerAttached;
}

void appendProcessName(StringBuilder& text)
{
    String const& name = getApplicationName();
    if (!name.isBlank())
        text.append("[").append(name).append("] ");
    text.append(getProcessId());
}

// Runs before main: the debugger check and the failing-assertions file are settled
// before any thread can fail a check.
struct AssertInitialiser {
    AssertInitialiser()
    {
        // The flag comes first because a failure while opening the file would already consult it.
        sDebuggerAttached = isTracerPidSetInStatusFile("/proc/self/status");
        openFailingAssertionsFile();
    }
};

AssertInitialiser const sInitialiser;

// The pointer is volatile, so the compiler must load it each time and cannot assume that it is
// null.
int* volatile sNullPointer = nullptr;
// Address 1, hidden from the optimiser like the null pointer above.
uint8_t* volatile sLowAddress = reinterpret_cast<uint8_t*>(uintptr_t(1));

} // namespace

bool isTracerPidSetInStatusFile(char const* path)
{
    std::FILE* const file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    bool attached = false;
    char line[512];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        // The 11 characters are "TracerPid:" plus the tab, so line + 11 is where the number
        // starts. A value of 0 means no tracer, while 4321 gives true.
        if (strncasecmp(line, "TracerPid:\t", 11) == 0) {
            attached = std::strtol(line + 11, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(file);
    return attached;
}

String getStackTrace()
{
    void* frames[100];
    int const count = backtrace(frames, 100);
    if (count <= 0)
        return String::EMPTY;
    // The array and its strings are one malloc block, so a single free releases it. It is null
    // when memory runs out; each frame then prints as "?" and free(nullptr) does nothing.
    char** const symbols = backtrace_symbols(frames, count);
    StringBuilder text;
    for (int i = 0; i < count; ++i)
        text.append(i).append(".    ").append(symbols != nullptr ? symbols[i] : "?").append("\n");
    std::free(symbols);
    return text.toString();
}

String getAssertionErrorMessage(String const& condition, String const& message, char const* function,
                                char const* file, int line)
{
    StringBuilder text("Assertion failed in process ");
    appendProcessName(text);
    text.append("\n\nCondition: ").append(condition);
    if (message.getLength() > 0)
        text.append("\n").append(message);
    text.append("\n\nLocation: ").append(file).append(":").append(line);
    text.append("\nFunction: ").append(function);
    text.append("\n\n").append(getStackTrace());
    return text.toString();
}

bool assertionFailed(String const& condition, String const& message, char const* function, char const* file,
                     int line, bool* ignore)
{
    // A recorded failure ends here: nothing goes to stderr, no handler runs, and the caller gets
    // false.
    if (writeFailingAssertionToFile(condition, message, file, line))
        return false;
    OutputStream* const error = getError();
    error->writeLine(getAssertionErrorMessage(condition, message, function, file, line));
    error->flush();
    // An ignored check has still been printed above; only the handler is skipped.
    if (ignore != nullptr && *ignore)
        return false;

    AssertionFailedHandler handler = abortOnAssertion;
    if (!tThreadHandlers.empty()) {
        handler = tThreadHandlers.back();
    } else {
        // The lock covers just the lookup and is released before the handler runs, so a handler
        // may push or pop handlers without deadlocking on this mutex.
        std::lock_guard<std::mutex> guard(processHandlersMutex());
        if (!processHandlers().empty())
            handler = processHandlers().back();
    }
    // A null handler can be pushed, and it means abort rather than falling back to the entry below
    // it.
    if (handler == nullptr)
        abort(message, file, line);
    return handler(condition, message, function, file, line, ignore);
}

void assertionIgnored(String const& condition, String const& message, char const* function, char const* file,
                      int line)
{
    getError()->writeLine(StringBuilder("Assertion ignored: ")
                              .append(getAssertionErrorMessage(condition, message, function, file, line)));
}

void releaseCheckFailed(String const& condition, String const& message, char const* function, char const* file,
                        int line)
{
    // Prints the full check message first, because the abort that follows reports only the message
    // and location, not the condition or function.
    OutputStream* const error = getError();
    error->writeLine(getAssertionErrorMessage(condition, message, function, file, line));
    error->flush();
    abort(message, file, line);
}

void abort(String const& message, char const* file, int line)
{
    // The result is ignored: unlike a failed assertion, an abort goes on to stderr and the crash
    // even when it has been recorded.
    writeFailingAssertionToFile("Abort", message, file, line);
    StringBuilder text("Abort in process ");
    appendProcessName(text);
    if (message.getLength() > 0)
        text.append("\n").append(message);
    text.append("\n\nLocation: ").append(file).append(":").append(line).append("\n\n").append(getStackTrace()).append(
        "\n");
    OutputStream* const error = getError();
    error->writeString(text);
    error->flush();
    // Gives other threads' output and a watching parent a moment before the crash.
    usleep(1000000);
    forceSegfault();
}

void forceSegfault()
{
    // Escalates while the process survives (a signal handler may return).
    *sNullPointer = 4919;
    raise(SIGSEGV);
    uint8_t* const low = sLowAddress;
    for (int i = 0; i < 1024; ++i)
        low[i] = 42;
    // The value is used in the log line below, which keeps the compiler from dropping the read.
    int const value = *sNullPointer;
    log(String::EMPTY, LogSeverity::Warning, StringBuilder("Trying to crash").append(value).toString());
    std::abort();
}

void pushAssertionFailedHandler(AssertionFailedHandler handler)
{
    std::lock_guard<std::mutex> guard(processHandlersMutex());
    processHandlers().push_back(handler);
}

// Popping an empty stack does nothing, and the default abortOnAssertion stays in force.
void popAssertionFailedHandler()
{
    std::lock_guard<std::mutex> guard(processHandlersMutex());
    if (!processHandlers().empty())
        processHandlers().pop_back();
}

// Takes effect for this thread alone and must be popped on the same thread, since the stack is
// thread_local.
void pushAssertionFailedHandlerForCurrentThread(AssertionFailedHandler handler)
{
    tThreadHandlers.push_back(handler);
}

void popAssertionFailedHandlerForCurrentThread()
{
    if (!tThreadHandlers.empty())
        tThreadHandlers.pop_back();
}

bool isDebuggerAttached()
{
    return sDebuggerAttached;
}

// Overrides the start-up result. Passing true makes recorded failures continue to stderr and the
// handlers; passing false lets the file record end them.
void setDebuggerAttached(bool attached)
{
    sDebuggerAttached = attached;
}

bool hasTimingBeenAffectedByDebugging()
{
    return sTimingAffected;
}

void timingHasBeenAffectedByDebugging()
{
    sTimingAffected = true;
}

void setInteractiveAssertionHandler(AssertionFailedHandler handler)
{
    sInteractiveHandler = handler;
}

// No return value is needed, because abort ends in forceSegfault, whose last step is std::abort.
bool abortOnAssertion(String const&, String const& message, char const*, char const* file, int line, bool*)
{
    abort(message, file, line);
}

bool breakOnAssertion(String const&, String const&, char const*, char const*, int, bool*)
{
    return true;
}

bool doNothingOnAssertion(String const&, String const&, char const*, char const*, int, bool*)
{
    return false;
}

bool throwAssertionFailedExceptionOnAssertion(String const& condition, String const& message, char const* function,
                                              char const* file, int line, bool*)
{
    // The exception passes through assertionFailed to the code that made the check, carrying the
    // full message with its stack trace.
    throw AssertionFailedException(getAssertionErrorMessage(condition, message, function, file, line));
}

bool askUserIfEnvVarSetOnAssertion(String const& condition, String const& message, char const* function,
                                   char const* file, int line, bool* ignore)
{
    bool found = false;
    String const value = getEnvVar("INTERACTIVE_ASSERTS", &found);
    // The variable is read again on each failure. Unless it is "true" and an interactive handler
    // is set, the result is false, as with doNothingOnAssertion.
    if (!found || value != "true" || sInteractiveHandler == nullptr)
        return false;
    return sInteractiveHandler(condition, message, function, file, line, ignore);
}

namespace detail {

bool checkFailed(char const* condition, String const& message, char const* function, char const* file, int line,
                 bool* ignore)
{
    return assertionFailed(String(condition), message, function, file, line, ignore);
}

bool rangeCheckFailed(char const* checkText, String const& value, String const& low, String const& high,
                      char const* function, char const* file, int line, bool* ignore)
{
    // The values are folded into the condition text, so the message stays empty: "index" with
    // value 7 and limits 0 and 5 becomes "index (7 in range 0...5)".
    String const condition = StringBuilder(checkText)
                                 .append(" (")
                                 .append(value)
                                 .append(" in range ")
                                 .append(low)
                                 .append("...")
                                 .append(high)
                                 .append(")")
                                 .toString();
    return assertionFailed(condition, String::EMPTY, function, file, line, ignore);
}

bool alignmentCheckFailed(char const* expression, uintptr_t alignment, char const* function, char const* file,
                          int line, bool* ignore)
{
    // For an expression "ptr" and an alignment of 16, the condition reads "ptr is not 16-byte
    // aligned".
    String const condition = StringBuilder(expression)
                                 .append(" is not ")
                                 .append(static_cast<unsigned long long>(alignment))
                                 .append("-byte aligned")
                                 .toString();
    return assertionFailed(condition, String::EMPTY, function, file, line, ignore);
}

void reportIgnored(char const* condition, String const& message, char const* function, char const* file, int line)
{
    assertionIgnored(String(condition), message, function, file, line);
}

String unsupportedOperationMessage(String const& reason)
{
    return StringBuilder("Unsupported operation: ").append(reason).toString();
}

// Goes straight to abort, so neither the handler stacks nor an ignore flag can stop it.
void stateFailed(char const* prefix, String const& reason, char const* file, int line)
{
    abort(StringBuilder(prefix).append(reason).toString(), file, line);
}

// The three overloads turn numbers into text that fits the String parameters of rangeCheckFailed.
String valueText(long long value)
{
    return StringBuilder().append(value).toString();
}

String valueText(unsigned long long value)
{
    return StringBuilder().append(value).toString();
}

String valueText(double value)
{
    return StringBuilder().append(value).toString();
}

} // namespace detail

} // namespace base::core
