/*
 * Names the process, routes shutdown requests to one callback, and turns fatal signals and
 * std::terminate into a written crash report. applicationStarting wires this up: a caught signal
 * claims the shutdown and posts a semaphore, and a waiting thread then runs the callback, while
 * requestProcessShutdown runs it on the calling thread. Both paths compete for the same flag, so
 * the callback runs at most once. Crash paths meet in writeCrashReport, which fills static
 * buffers, writes the file and stdout, and leaves with _exit.
 */
#include "base/core/Application.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "base/core/ApplicationName.h"
#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"

namespace base::core {

namespace {

// --- shutdown requests -------------------------------------------------------

std::atomic<void (*)()> sShutdownCallback{nullptr};
// Whoever flips this from false to true owns the shutdown. It is not reset, so later signals and
// requests are dropped.
std::atomic<bool> sShutdownRequested{false};
std::atomic<int> sShutdownSignal{0};
// Its sender, set before the signal itself.
std::atomic<pid_t> sShutdownSignalPid{0};
std::atomic<int> sShutdownSignalCode{0};

// Signal handlers only post this; the shutdown thread does the rest.
sem_t sShutdownWakeUp;

// Signal shutdowns arrive here on the shutdown thread, because logging and building strings must
// not happen inside a signal handler.
void runShutdownRequest(char const* reason)
{
    StringBuilder text("Requesting process shutdown: ");
    text.append(reason);
    log(String(), LogSeverity::Info, text.toString());
    if (auto callback = sShutdownCallback.load())
        callback();
}

void* shutdownThreadMain(void*)
{
    prctl(PR_SET_NAME, "ShutdownSignal", 0, 0, 0);
    while (sem_wait(&sShutdownWakeUp) != 0) {
        // EINTR: wait again.
    }
    runShutdownRequest("Shutdown signal received");
    return nullptr;
}

void startShutdownThread()
{
    static bool sStarted = false; // applicationStarting runs once, before other threads
    if (sStarted)
        return;
    sStarted = true;
    sem_init(&sShutdownWakeUp, 0, 0);
    // Signals are handled on the other threads; this one only waits.
    sigset_t all;
    sigset_t previous;
    // A new thread inherits its creator's mask, so everything is blocked just for pthread_create,
    // and the old mask is restored before the result is checked.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    int const result = pthread_create(&thread, nullptr, &shutdownThreadMain, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (result != 0)
        FATAL_STATE("pthread_create() failed");
    pthread_detach(thread);
}

void claimShutdown(int signalNumber, siginfo_t const* info)
{
    // The handler may interrupt code that is about to read errno, and the calls below can change
    // it.
    int const savedErrno = errno;
    // Without a callback the request is not claimed, so the flag stays false.
    if (sShutdownCallback.load() != nullptr) {
        bool expected = false;
        if (sShutdownRequested.compare_exchange_strong(expected, true)) {
            if (info != nullptr) {
                sShutdownSignalPid.store(info->si_pid);
                sShutdownSignalCode.store(info->si_code);
            }
            sShutdownSignal.store(signalNumber);
            // sem_post is async-signal-safe, unlike the logging and the callback that follow on
            // the shutdown thread.
            sem_post(&sShutdownWakeUp);
        }
    }
    errno = savedErrno;
}

// The installed form of shutdownSignalHandler, which also notes who sent the signal.
void shutdownSignalAction(int signalNumber, siginfo_t* info, void*)
{
    claimShutdown(signalNumber, info);
}

void installHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // stays installed, interrupted calls resume
    sigaction(signalNumber, &action, nullptr);
}

// --- crash reports -----------------------------------------------------------

constexpr std::size_t kMaxPath = 4096;
constexpr int kMaxFrames = 100;
constexpr std::size_t kReportCapacity = 256 * 1024;

char sCrashReportPath[kMaxPath]; // UTF-8, fixed before any handler can run
std::atomic<bool> sCrashReportInProgress{false};
// Set by the thread that writes the report, so a second fault on it is recognised. The
// initial-exec model reserves its slot at load time, so reading it in a handler cannot trigger a
// lazy allocation.
__attribute__((tls_model("initial-exec"))) thread_local bool tInCrashReport = false;

// Built in static storage with write(2) and friends only: a crash may strike
// with the heap or a stream lock in any state.
char sReport[kReportCapacity];
std::size_t sReportLength = 0;
char sSymbols[kReportCapacity];

void appendRaw(char const* text, std::size_t length)
{
    // Text beyond the buffer is cut off: with 10 bytes of room, a 25-byte text adds its first 10
    // and later appends add nothing.
    std::size_t const room = kReportCapacity - sReportLength;
    if (length > room)
        length = room;
    std::memcpy(sReport + sReportLength, text, length);
    sReportLength += length;
}

void appendRaw(char const* text)
{
    appendRaw(text, std::strlen(text));
}

void appendDecimal(unsigned value)
{
    // Digits come out lowest first, so they are stored and then emitted backwards: 120 is kept as
    // 0, 2, 1. The do loop makes a value of 0 still print one digit.
    char digits[16];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        appendRaw(&digits[--count], 1);
}

// False with errno set when the data could not all be written.
bool writeAll(int descriptor, char const* data, std::size_t length)
{
    while (length > 0) {
        // write may accept only part of the data, so the pointer and length move on by what was
        // taken and the loop continues.
        ssize_t const written = ::write(descriptor, data, length);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += written;
        length -= std::size_t(written);
    }
    return true;
}

void writeText(int descriptor, char const* text)
{
    writeAll(descriptor, text, std::strlen(text));
}

// The system's text for an error without touching the heap or the locale.
char const* errorText(int error)
{
    char const* description = strerrordesc_np(error);
    return description != nullptr ? description : "Unknown error";
}

// The frames as getStackTrace numbers them: "N.    symbol\n".
void appendStackTrace()
{
    void* frames[kMaxFrames];
    int const count = backtrace(frames, kMaxFrames);
    if (count <= 0)
        return;
    // backtrace_symbols_fd writes to a descriptor instead of returning heap memory, so an
    // in-memory file catches its text for numbering.
    int const scratch = memfd_create("crash-trace", 0);
    if (scratch < 0)
        return;
    backtrace_symbols_fd(frames, count, scratch);
    std::size_t length = 0;
    if (lseek(scratch, 0, SEEK_SET) == 0) {
        ssize_t got;
        while (length < sizeof(sSymbols) && (got = ::read(scratch, sSymbols + length, sizeof(sSymbols) - length)) > 0)
            length += std::size_t(got);
    }
    close(scratch);
    unsigned frame = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (sSymbols[i] != '\n')
            continue;
        appendDecimal(frame++);
        appendRaw(".    ");
        // The length includes the newline at i: for a first line "abc", start is 0, i is 3 and 4
        // bytes go out. Text after the last newline is left out.
        appendRaw(sSymbols + start, i - start + 1);
        start = i + 1;
    }
}

std::string describeExceptionInFlight()
{
    // Rethrowing is how the type is found. Exception is tried first so that its own message is
    // used, and the last clause covers thrown values of other types.
    std::exception_ptr current = std::current_exception();
    if (!current)
        return "no exception in flight";
    try {
        std::rethrow_exception(current);
    } catch (Exception const& exception) {
        return exception.getMessage().getStdString();
    } catch (std::exception const& exception) {
        return exception.what();
    } catch (...) {
        return "unknown...";
    }
}

} // namespace

void applicationStarting(String const& appName, bool crashHandling, void (*onShutdownRequested)())
{
    ASSERT(!appName.isBlank(), "");
    setApplicationName(appName);
    // Stored before the signal handlers go in, because claimShutdown ignores a signal while the
    // callback is null.
    sShutdownCallback.store(onShutdownRequested);

    std::srand(unsigned(std::time(nullptr)) ^ unsigned(getpid()));

    if (crashHandling) {
        StringBuilder variable(appName);
        variable.append("_CRASH_DUMP_FILE");
        String const variableName = variable.toString();
        // For an appName of "Foo" this reads Foo_CRASH_DUMP_FILE. If that is blank, the report
        // goes to Foo_CRASH.txt, relative to the working directory at the time of the crash.
        String path = getEnvVar(variableName);
        if (path.isBlank()) {
            StringBuilder warning("Crash dump env var not set for ");
            warning.append(variableName);
            log(String(), LogSeverity::Warning, warning.toString());
            StringBuilder fallback(appName);
            fallback.append("_CRASH.txt");
            path = fallback.toString();
        }
        installCrashHandler(path);
    }

    // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    if (onShutdownRequested != nullptr) {
        // Comes before the handlers, since they post the semaphore that this call initialises.
        startShutdownThread();
        for (int const signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
            struct sigaction action {};
            action.sa_sigaction = &shutdownSignalAction;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART | SA_SIGINFO;
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

void requestProcessShutdown(char const* reason)
{
    if (sShutdownCallback.load() == nullptr)
        return;
    bool expected = false;
    // Losing the exchange means a signal or an earlier request already claimed the shutdown, so
    // this reason is dropped without being logged.
    if (!sShutdownRequested.compare_exchange_strong(expected, true))
        return;
    runShutdownRequest(reason);
}

bool hasRequestedProcessShutdown()
{
    return sShutdownRequested.load();
}

int getShutdownSignal()
{
    return sShutdownSignal.load();
}

ShutdownSignalSender getShutdownSignalSender()
{
    return ShutdownSignalSender{sShutdownSignalPid.load(), sShutdownSignalCode.load()};
}

void shutdownSignalHandler(int signalNumber)
{
    claimShutdown(signalNumber, nullptr);
}

void installCrashHandler(String const& path)
{
    if (path.isBlank()) {
        log(String(), LogSeverity::Error, String("Crash handler cannot be installed as the crash path is blank"));
        return;
    }
    std::string const nativePath = path.getStdString();
    // At most 4095 bytes are copied, so the last byte of the zero-initialised array still ends the
    // string. A longer path is truncated.
    std::strncpy(sCrashReportPath, nativePath.c_str(), kMaxPath - 1);
    StringBuilder text("Crash dump will be written to file ");
    text.append(path);
    log(String(), LogSeverity::Info, text.toString());

    // backtrace loads its unwinder on first use, which allocates: do it now.
    void* warmUp[2];
    backtrace(warmUp, 2);

    // Installed after the path copy and the warm-up, which the handlers depend on.
    installHandler(SIGSEGV, &crashSignalHandler);
    installHandler(SIGBUS, &crashSignalHandler);
    installHandler(SIGABRT, &crashSignalHandler);
    installHandler(SIGILL, &crashSignalHandler);
    std::set_terminate(&crashTerminateHandler);

    int const filter = open("/proc/self/coredump_filter", O_WRONLY);
    if (filter >= 0) {
        // A zero mask leaves all memory mapping types out of a kernel core dump.
        writeAll(filter, "0", 1);
        close(filter);
    }
}

void crashSignalHandler(int)
{
    writeCrashReport(false);
}

void crashTerminateHandler()
{
    writeCrashReport(true);
}

void writeCrashReport(bool endedByTerminate)
{
    // The report itself faulted on this thread. Starting over could repeat the fault without end,
    // so the process exits at once.
    if (tInCrashReport)
        _exit(1);
    if (sCrashReportInProgress.exchange(true)) {
        // Another thread writes the report and ends the process. A thread that
        // faulted faults again until then; a terminating one must not return.
        if (endedByTerminate)
            for (;;)
                pause();
        return;
    }
    tInCrashReport = true;

    sReportLength = 0;
    if (endedByTerminate) {
        appendRaw("Terminated due to exception: ");
        std::string const description = describeExceptionInFlight();
        appendRaw(description.c_str(), description.size());
        appendRaw("\n");
    }
    appendStackTrace();

    // The messages are those the file stream would have thrown, so a report
    // that cannot be written reads the same as any other file error.
    int const file = open(sCrashReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        int const error = errno;
        writeText(STDERR_FILENO, "Error trying to write crash dump file ");
        writeText(STDERR_FILENO, sCrashReportPath);
        writeText(STDERR_FILENO, ": Could not open file \"");
        writeText(STDERR_FILENO, sCrashReportPath);
        writeText(STDERR_FILENO, "\" for writing: ");
        writeText(STDERR_FILENO, errorText(error));
        writeText(STDERR_FILENO, "\n");
    } else {
        char const* failure = nullptr;
        int error = 0;
        if (!writeAll(file, sReport, sReportLength)) {
            error = errno;
            failure = "write";
        }
        // The file is closed even after a failed write, but a close error counts only if the write
        // succeeded, so the first cause is the one reported.
        if (close(file) != 0 && failure == nullptr) {
            error = errno;
            failure = "close";
        }
        if (failure != nullptr) {
            writeText(STDERR_FILENO, "Error writing crash report file ");
            writeText(STDERR_FILENO, sCrashReportPath);
            // failure is either "write" or "close", so its first letter picks the message.
            if (failure[0] == 'w') {
                writeText(STDERR_FILENO, ": Error writing to file \"");
                writeText(STDERR_FILENO, sCrashReportPath);
                writeText(STDERR_FILENO, "\": ");
            } else {
                writeText(STDERR_FILENO, ": Error closing file: ");
            }
            writeText(STDERR_FILENO, errorText(error));
            writeText(STDERR_FILENO, "\n");
            writeAll(STDERR_FILENO, sReport, sReportLength);
            writeText(STDERR_FILENO, "\n");
        }
    }
    writeAll(STDOUT_FILENO, sReport, sReportLength);
    writeText(STDOUT_FILENO, "\n");
    // _exit skips atexit handlers and static destructors, which could block or fault in a crashed
    // process.
    _exit(1);
}

void doNothing() {}

} // namespace base::core
