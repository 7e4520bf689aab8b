#pragma once

namespace base::core {

// Disk IO scheduling classes of the Linux ioprio_set system call.
enum class IoPriorityClass : int {
    None = 0,
    RealTime = 1,
    BestEffort = 2,
    Idle = 3,
};

// Sets the calling thread's disk IO priority. With `fallBack`, a refused
// RealTime or BestEffort level is retried with the lower-priority levels of its
// class up to 7; with `logErrors`, a refusal is logged at error severity (with
// the level finally accepted, if any). True when some level was accepted.
bool setThreadIoPriority(IoPriorityClass ioClass, int level, bool fallBack, bool logErrors);

} // namespace base::core
