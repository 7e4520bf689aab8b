#pragma once

#include <functional>
#include <string>

namespace base::core::testing {

// How a child process ended.
struct ChildExit {
    bool exited = false;  // ended through exit
    int exitStatus = -1;  // when exited
    int signalNumber = 0; // when killed by a signal
};

// Reaps child `pid` (retrying on EINTR) and says how it ended.
ChildExit waitForExit(int pid);

// What a forked child did: how it ended and what it wrote.
struct ChildResult : ChildExit {
    bool timedOut = false; // killed by the runner after the time limit
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs `body` in a forked child whose standard output and error are captured;
// its return value becomes the exit status. The child is killed after
// `timeLimitSeconds` (a generous guard against hangs, not a timing check).
// `onStarted` runs in the parent with the child's pid once it is running.
ChildResult runInChild(std::function<int()> const& body, double timeLimitSeconds = 60.0,
                       std::function<void(int pid)> const& onStarted = nullptr);

// In a child running as root: drop to an unprivileged user so that priority
// and resource-limit failures happen as on a user's machine. False on failure.
bool dropRootPrivileges();

} // namespace base::core::testing
