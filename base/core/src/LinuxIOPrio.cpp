/*
 * Sets the I/O priority of the calling thread through the raw ioprio_set system call. If the
 * kernel refuses the requested level, the code can step through weaker levels of the same class
 * until one is accepted, and it can log the first error together with the outcome.
 */
#include "base/core/LinuxIOPrio.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/Log.h"
#include "base/core/Assert.h"

namespace base::core {

namespace {

constexpr int kWhoProcess = 1; // IOPRIO_WHO_PROCESS: one process or thread

bool trySet(pid_t threadId, IoPriorityClass ioClass, int level)
{
    // The class sits above bit 13 and the level below it: class value 2 with level 4 gives 2 *
    // 8192 + 4 = 16388. The mask keeps a negative level from spilling into the class bits.
    int const value = (int(ioClass) << 13) | (level & 0x1FFF);
    return syscall(SYS_ioprio_set, kWhoProcess, threadId, value) == 0;
}

char const* className(IoPriorityClass ioClass)
{
    switch (ioClass) {
    case IoPriorityClass::None: return "NONE";
    case IoPriorityClass::RealTime: return "RT";
    case IoPriorityClass::BestEffort: return "BE";
    case IoPriorityClass::Idle: return "IDLE";
    }
    base::core::abort(String("Unreachable"), __FILE__, __LINE__);
}

} // namespace

bool setThreadIoPriority(IoPriorityClass ioClass, int level, bool fallBack, bool logErrors)
{
    pid_t const threadId = pid_t(gettid());
    if (trySet(threadId, ioClass, level))
        return true;
    // Taken now, because the fallback attempts below can replace the error.
    String const errorText = logErrors ? getSystemError() : String();

    // Lower-priority levels of the same class (higher numbers), up to 7.
    int acceptedLevel = -1;
    if (fallBack && (ioClass == IoPriorityClass::RealTime || ioClass == IoPriorityClass::BestEffort) && level <= 7) {
        // A refused level 4 leads to 5, 6 and 7; a negative level starts at 0; level 7 has nothing
        // left to try.
        for (int candidate = (level < 0 ? 0 : level + 1); candidate <= 7; ++candidate) {
            if (trySet(threadId, ioClass, candidate)) {
                acceptedLevel = candidate;
                break;
            }
        }
    }

    if (logErrors) {
        StringBuilder text("ioprio_set(PROCESS, ");
        text.append(int(threadId)).append(", ").append(className(ioClass)).append(" | ").append(level).append(") failed:");
        text.append(errorText);
        if (acceptedLevel >= 0) {
            text.append("; succeed to fall back to ioprio_set(PROCESS, ")
                .append(int(threadId))
                .append(", ")
                .append(className(ioClass))
                .append(" | ")
                .append(acceptedLevel)
                .append(")");
        }
        logError(text.toString());
    }
    // True also means a weaker level was accepted, so it does not prove the requested one is in
    // force.
    return acceptedLevel >= 0;
}

} // namespace base::core
