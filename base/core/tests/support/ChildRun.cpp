/*
 * Runs a function in a forked child, collects its two output streams through pipes, and reports
 * how it ended. The parent reads both pipes until they close or the time runs out, and only then
 * reaps the child.
 */
#include "support/ChildRun.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

namespace base::core::testing {

namespace {

// Uses the monotonic clock, so setting the system time can't move a deadline.
double monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

ChildExit waitForExit(int pid)
{
    ChildExit result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalNumber = WTERMSIG(status);
    }
    return result;
}

ChildResult runInChild(std::function<int()> const& body, double timeLimitSeconds,
                       std::function<void(int pid)> const& onStarted)
{
    ChildResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    // Text still buffered at the fork would be copied into the child and then turn up in its
    // captured output too.
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    if (pid == 0) {
        // Has the kernel kill the child if the parent goes away first.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        int status = 99;
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        // _exit() does not flush stdio, so without these calls the last output would be lost.
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    // While the parent holds a write end, its reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (onStarted)
        onStarted(pid);

    double const deadline = monotonicSeconds() + timeLimitSeconds;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        double const left = deadline - monotonicSeconds();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // The added millisecond rounds up: with 0.4 ms left, the wait is 1 ms instead of a busy
        // loop of zero waits.
        if (poll(fds, 2, int(left * 1000) + 1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t const got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, std::size_t(got));
            } else {
                close(fds[i].fd);
                // poll() skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    // Fills only the base part and keeps the collected output and the timeout flag.
    static_cast<ChildExit&>(result) = waitForExit(pid);
    return result;
}

// The user id goes last, because after setuid() the process may no longer change its groups.
bool dropRootPrivileges()
{
    if (geteuid() != 0)
        return true;
    // nobody/nogroup
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && geteuid() == 65534;
}

} // namespace base::core::testing
