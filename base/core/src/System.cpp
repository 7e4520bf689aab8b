/*
 * Wraps process-level services of the system: environment variables, clocks, random numbers,
 * thread names, deliberate crashes and child processes. Elapsed times are differences against a
 * start value kept in a function-local static, and random numbers come from one generator per
 * thread, so neither needs a lock here. Both ways of running a command build a null-terminated
 * argument array and then fork; one waits and turns the child's end into a return value or a
 * ProcessException, the other returns once the fork has worked. The typed environment getters go
 * through getEnvVar and use its found flag to tell an unset variable from an empty one.
 */
#include "base/core/System.h"

#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/ProcessException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

namespace {

int64_t applicationStartNanos()
{
    // Initialised once, by whichever call comes first, so code that runs before
    // sApplicationStartNanos is set up still gets a valid start.
    static int64_t const start = getHighResolutionClockTimeNanos();
    return start;
}

// Taken before main, so elapsed times count from process start.
[[maybe_unused]] int64_t const sApplicationStartNanos = applicationStartNanos();

std::mt19937& threadRandomGenerator()
{
    thread_local std::mt19937 generator([] {
        auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        // The thread id makes it likely that two threads reading the same clock value still get
        // different seeds.
        return static_cast<uint32_t>(nanos) ^ static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    }());
    return generator;
}

// The command line as a null-terminated array of strdup'ed UTF-8 texts.
class ArgumentArray {
public:
    explicit ArgumentArray(std::vector<String> const& commandLine)
    {
        // spawn uses element 0 as the program to run, so there must be at least one.
        if (commandLine.empty())
            throw ProcessException("Empty command line");
        mArguments.reserve(commandLine.size() + 1);
        for (String const& argument : commandLine)
            mArguments.push_back(strdup(argument.getStdString().c_str()));
        mArguments.push_back(nullptr);
    }
    ~ArgumentArray()
    {
        // The terminating null needs no special case, since free ignores a null pointer.
        for (char* argument : mArguments)
            std::free(argument);
    }
    // A copy would hold the same pointers and free them a second time.
    ArgumentArray(ArgumentArray const&) = delete;
    ArgumentArray& operator=(ArgumentArray const&) = delete;

    char* const* get() const { return mArguments.data(); }

private:
    std::vector<char*> mArguments;
};

// Forks a child that runs the command line; a program that cannot be executed ends
// the child with status 255. Returns the child's id, or -1 when fork failed.
pid_t spawn(ArgumentArray const& arguments)
{
    pid_t const pid = fork();
    if (pid == 0) {
        execvp(arguments.get()[0], arguments.get());
        // Reached when execvp fails. _exit skips the exit handlers and stdio flushing, which would
        // otherwise work on the child's copies of the parent's buffers.
        _exit(255);
    }
    return pid;
}

} // namespace

int32_t getProcessId()
{
    return static_cast<int32_t>(getpid());
}

int64_t getInstalledRamSizeInKb()
{
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const pageSize = sysconf(_SC_PAGESIZE);
    if (pages < 0 || pageSize < 0)
        return 0;
    // Widened before multiplying so that the product cannot overflow a 32-bit long: 4194304 pages
    // of 4096 bytes are 17179869184 bytes, or 16777216 KB.
    return static_cast<int64_t>(pages) * static_cast<int64_t>(pageSize) / 1024;
}

String getEnvVar(String const& name, bool* found)
{
    try {
        char const* const value = std::getenv(name.getStdString().c_str());
        if (value == nullptr) {
            if (found != nullptr)
                *found = false;
            return String::EMPTY;
        }
        String result(value);
        if (found != nullptr)
            *found = true;
        return result;
    } catch (Exception const& e) {
        // A failure is logged and then reported like an unset variable, so the typed getters fall
        // back to their default.
        log(String::EMPTY, LogSeverity::Error,
            StringBuilder("Error getting environment variable ").append(name).append(": ").append(e.getMessage()).toString());
        if (found != nullptr)
            *found = false;
        return String::EMPTY;
    }
}

String getStringEnvVar(String const& name, String const& defaultValue)
{
    bool found = false;
    String value = getEnvVar(name, &found);
    return found ? value : defaultValue;
}

bool getBoolEnvVar(String const& name, bool defaultValue)
{
    bool found = false;
    String const value = getEnvVar(name, &found);
    // Once the variable is set, a value other than "true", such as "1", gives false even if
    // defaultValue is true.
    return found ? value == "true" : defaultValue;
}

int32_t getInt32EnvVar(String const& name, int32_t defaultValue)
{
    bool found = false;
    String const value = getEnvVar(name, &found);
    return found ? value.asInt32() : defaultValue;
}

void setEnvVar(String const& name, String const& value)
{
    std::string const nameBytes = name.getStdString();
    std::string const valueBytes = value.getStdString();
    setenv(nameBytes.c_str(), valueBytes.c_str(), 1);
}

void deleteEnvVar(String const& name)
{
    unsetenv(name.getStdString().c_str());
}

void setCurrentThreadName(String const& name)
{
    std::string const bytes = name.getStdString();
    // Linux keeps at most 15 bytes of the name and silently cuts off the rest.
    prctl(PR_SET_NAME, bytes.c_str(), 0, 0, 0);
}

// Wall-clock time, which can jump when the system clock is set; monotonicTimeMillis suits
// measuring durations.
int64_t currentTimeMillis()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

int64_t monotonicTimeMillis()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t getHighResolutionClockTimeNanos(bool)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t getTimeMicrosSinceApplicationStart()
{
    return (getHighResolutionClockTimeNanos() - applicationStartNanos()) / 1000;
}

String formatElapsedTime(int64_t micros)
{
    // The fields are not padded with zeros and the hours do not wrap: 3723004000 micros are
    // 3723004 millis, which gives [1:2:3.4].
    int64_t const millis = micros / 1000;
    return StringBuilder("[")
        .append(static_cast<long long>(millis / 3600000))
        .append(":")
        .append(static_cast<long long>(millis / 60000 % 60))
        .append(":")
        .append(static_cast<long long>(millis / 1000 % 60))
        .append(".")
        .append(static_cast<long long>(millis % 1000))
        .append("]")
        .toString();
}

String getTimeMicrosSinceApplicationStartFormatted()
{
    return formatElapsedTime(getTimeMicrosSinceApplicationStart());
}

uint32_t generateRandomUInt32()
{
    return static_cast<uint32_t>(threadRandomGenerator()());
}

uint32_t generateRandomUInt32(uint32_t min, uint32_t max)
{
    // Both bounds are inclusive and min must not exceed max. The full span 0 to 4294967295 wraps
    // range to 0; that case takes a raw draw and so avoids the modulo by zero below.
    uint32_t const range = max - min + 1;
    if (range == 0)
        return generateRandomUInt32() + min;
    // Lemire's multiply-and-reject: unbiased without a division on the common path.
    uint32_t const threshold = (0u - range) % range;
    for (;;) {
        // The high half of the product selects the result and the low half decides on a redraw.
        // For 1 to 6, range is 6 and threshold is 4: a draw of 0 has low half 0 and is rejected,
        // while 3000000000 gives 18000000000, whose high half 4 returns 5.
        uint64_t const product = static_cast<uint64_t>(generateRandomUInt32()) * range;
        if (static_cast<uint32_t>(product) >= threshold)
            return static_cast<uint32_t>(product >> 32) + min;
    }
}

void simulateCrash(int mode)
{
    // No case ends in a break, so each relies on its statement not coming back; one that did would
    // run on into the next case.
    switch (mode) {
    case 0:
        ILLEGAL_STATE("simulate crash with illegal state");
    case 1:
        abort("simulate crash using abort", __FILE__, __LINE__);
    case 2:
        forceSegfault();
    case 3:
        throw ThisExceptionIsNeverCaught();
    case 4:
        __builtin_trap();
    default:
        abort("Unknown crash simulation mode", __FILE__, __LINE__);
    }
}

int32_t execAndWait(std::vector<String> const& commandLine)
{
    ArgumentArray const arguments(commandLine);
    pid_t const pid = spawn(arguments);
    if (pid < 0)
        throw ProcessException("Could not fork child process");
    int status = 0;
    for (;;) {
        pid_t const result = waitpid(pid, &status, 0);
        if (result == pid)
            break;
        // EINTR means that a signal handler interrupted the wait while the child may still be
        // running, so the loop waits again.
        if (result < 0 && errno != EINTR) {
            // Read before the message is built, because later calls could change errno.
            String const error = getSystemError();
            throw ProcessException(StringBuilder("Could not wait for child process: ").append(error).toString());
        }
    }
    // A result of 255 is ambiguous: the program may have returned it, or execvp may have failed in
    // the child.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        char const* const text = WCOREDUMP(status) ? "Process crashed with signal " : "Process terminated due to signal ";
        throw ProcessException(StringBuilder(text).append(WTERMSIG(status)).toString());
    }
    throw ProcessException("Process did not exit normally");
}

// A normal return means just that the fork worked; a program that cannot be executed goes
// unnoticed, as the child's status is not read here.
void exec(std::vector<String> const& commandLine)
{
    ArgumentArray const arguments(commandLine);
    if (spawn(arguments) < 0)
        throw ProcessException("Error forking child process");
}

} // namespace base::core
