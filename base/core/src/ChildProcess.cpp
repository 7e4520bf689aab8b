#include "base/core/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/Assert.h"
#include "base/core/Environment.h"
#include "base/core/FilePath.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

extern char** environ;

namespace base::core {

namespace {

// A null-terminated array of strdup'ed texts, freed with the holder.
class CStringArray {
public:
    explicit CStringArray(size_t reserve) { mItems.reserve(reserve + 1); }
    ~CStringArray()
    {
        for (char* item : mItems) {
            std::free(item);
        }
    }
    CStringArray(CStringArray const&) = delete;
    CStringArray& operator=(CStringArray const&) = delete;

    bool add(std::string const& text)
    {
        char* copy = strdup(text.c_str());
        if (copy == nullptr) {
            return false;
        }
        mItems.push_back(copy);
        return true;
    }
    // The terminating null is appended only here, so the destructor frees real texts only.
    char* const* terminated()
    {
        mTerminated = mItems;
        mTerminated.push_back(nullptr);
        return mTerminated.data();
    }

private:
    std::vector<char*> mItems;
    std::vector<char*> mTerminated;
};

// What the child reports through the error pipe before it ends; the parent logs it,
// since between vfork and exec the child may only make async-signal-safe calls.
enum class ChildStage : int32_t {
    RedirectStdout = 1, // dup2 onto descriptor 1 failed
    RedirectStderr = 2, // dup2 onto descriptor 2 failed
    Exec = 3,           // no candidate could be executed
};

struct ChildFailure {
    int32_t stage;
    int32_t error;
};

// Where execvp would look for the program, worked out in the parent so the child only
// has to try execve on each.
void collectExecCandidates(std::string const& program, std::vector<std::string>& candidates)
{
    if (program.find('/') != std::string::npos) {
        candidates.push_back(program);
        return;
    }
    char const* searchPath = getenv("PATH");
    std::string path = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
    size_t start = 0;
    while (true) {
        size_t end = path.find(':', start);
        std::string directory = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (directory.empty()) {
            directory = ".";
        }
        candidates.push_back(directory + "/" + program);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

// Everything the child needs, prepared by the parent: between vfork and exec the child
// may only make async-signal-safe calls.
struct ChildSetup {
    int stdoutFd;
    int stderrFd;
    bool redirectFailed;
    int errorPipe;
    char* const* argv;
    char* const* envp;                  // null: inherit this process's environment
    char const* const* candidates;      // where to look for the program, in order
    size_t candidateCount;
    pid_t parentPid;
    sigset_t const* mask;               // the mask to give the program
};

void reportFromChild(int errorPipe, ChildStage stage, int error)
{
    ChildFailure failure {static_cast<int32_t>(stage), error};
    if (errorPipe >= 0) {
        ssize_t ignored = write(errorPipe, &failure, sizeof(failure));
        (void)ignored;
    }
}

// Async-signal-safe. The redirect files are opened close-on-exec; dup2 clears the flag
// on the copy, but a descriptor that already has the target number keeps it.
bool moveDescriptor(int fd, int target)
{
    if (fd == target) {
        return fcntl(fd, F_SETFD, 0) == 0;
    }
    return dup2(fd, target) >= 0;
}

// Returns only in the parent; the child ends in exec or _exit.
pid_t startChild(ChildSetup const& setup)
{
    pid_t pid = vfork();
    if (pid != 0) {
        return pid;
    }
    // No handler of the parent may run in the child while it shares the parent's memory.
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof(defaultAction));
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL) {
            sigaction(signal, &defaultAction, nullptr);
        }
    }
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != setup.parentPid) {
        // The parent died before the request took effect.
        _exit(1);
    }
    if (setup.redirectFailed) {
        _exit(1);
    }
    if (setup.stdoutFd >= 0 && !moveDescriptor(setup.stdoutFd, 1)) {
        reportFromChild(setup.errorPipe, ChildStage::RedirectStdout, errno);
        _exit(1);
    }
    if (setup.stderrFd >= 0 && !moveDescriptor(setup.stderrFd, 2)) {
        reportFromChild(setup.errorPipe, ChildStage::RedirectStderr, errno);
        _exit(1);
    }
    pthread_sigmask(SIG_SETMASK, setup.mask, nullptr);
    char* const* environment = setup.envp != nullptr ? setup.envp : environ;
    int execError = ENOENT;
    for (size_t i = 0; i < setup.candidateCount; ++i) {
        execve(setup.candidates[i], setup.argv, environment);
        // A program found but not executable beats "not found" in the report.
        if (errno != ENOENT && errno != ENOTDIR) {
            execError = errno;
        }
    }
    reportFromChild(setup.errorPipe, ChildStage::Exec, execError);
    _exit(255);
}

void announceRedirect(String const& path, char const* kind)
{
    logInfo(StringBuilder().append("Redirecting ").append(kind).append(" to ").append(path).toString());
}

int openRedirectFile(String const& path, char const* kind)
{
    try {
        LocalFileSystem& fileSystem = LocalFileSystem::getInstance();
        fileSystem.createDirectories(fileSystem.filePathFromNative(path).getParent());
    } catch (Exception& e) {
        // The open below fails and reports it.
        logError(e.getMessage());
    }
    int fd = ::open(path.getStdString().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        logError(StringBuilder().append("Could not open ").append(kind).append(" redirect file ").append(path).append(": ").append(getSystemError()).toString());
    }
    return fd;
}

} // namespace

ChildProcess::ChildProcess() : mProcessId(-1), mExitStatus(0) {}

ChildProcess::~ChildProcess()
{
    if (mProcessId != -1) {
        if (mProcessId >= 1) {
            ::kill(mProcessId, SIGKILL);
        }
        waitForExit();
    }
}

void ChildProcess::launch(std::vector<String> const& arguments, Environment const* environment)
{
    StringBuilder announcement("About to start the following process:");
    for (String const& argument : arguments) {
        announcement.append(" ").append(argument);
    }
    logInfo(announcement.toString());

    int argc = static_cast<int>(arguments.size()) + 1;
    ASSERT_IN_RANGE(argc, 1, 10240);
    if (arguments.empty()) {
        throw IOException("Could not launch process");
    }

    CStringArray argv(arguments.size());
    for (String const& argument : arguments) {
        if (!argv.add(argument.getStdString())) {
            throw IOException("Could not allocate memory for argument to process");
        }
    }
    CStringArray envp(environment != nullptr ? environment->size() : 0);
    if (environment != nullptr) {
        for (int i = 0; i < environment->size(); ++i) {
            StringBuilder entry(environment->getName(i));
            entry.append("=").append(environment->getValue(i));
            if (!envp.add(entry.toString().getStdString())) {
                throw IOException("Could not allocate memory for argument to process");
            }
        }
    }
    std::vector<std::string> candidates;
    collectExecCandidates(arguments[0].getStdString(), candidates);
    std::vector<char const*> candidatePaths;
    for (std::string const& candidate : candidates) {
        candidatePaths.push_back(candidate.c_str());
    }

    // The redirect files are opened here rather than in the child, so that directory
    // creation and the failure messages stay in this process. A failed open still
    // starts a child that ends with 1, as callers expect.
    int stdoutFd = -1;
    int stderrFd = -1;
    bool redirectFailed = false;
    if (!mStdoutRedirectPath.isEmpty()) {
        announceRedirect(mStdoutRedirectPath, "stdout");
        stdoutFd = openRedirectFile(mStdoutRedirectPath, "stdout");
        redirectFailed = stdoutFd < 0;
    }
    if (!redirectFailed && !mStderrRedirectPath.isEmpty()) {
        announceRedirect(mStderrRedirectPath, "stderr");
        if (mStderrRedirectPath == mStdoutRedirectPath) {
            stderrFd = stdoutFd;
        } else {
            stderrFd = openRedirectFile(mStderrRedirectPath, "stderr");
            redirectFailed = stderrFd < 0;
        }
    }

    int errorPipe[2] = {-1, -1};
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        errorPipe[0] = errorPipe[1] = -1;
    }

    char* const* argvArray = argv.terminated();
    char* const* envpArray = environment != nullptr ? envp.terminated() : nullptr;
    pid_t parentPid = getpid();

    // Everything blocked around vfork; the child resets the handlers and takes the old
    // mask back just before exec.
    sigset_t allSignals;
    sigset_t previousMask;
    sigfillset(&allSignals);
    pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);

    ChildSetup setup {stdoutFd, stderrFd, redirectFailed, errorPipe[1], argvArray, envpArray, candidatePaths.data(), candidatePaths.size(), parentPid, &previousMask};
    pid_t pid = startChild(setup);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    if (errorPipe[1] >= 0) {
        ::close(errorPipe[1]);
    }
    // vfork resumes us only after the child has called exec or _exit, so whatever it
    // reported is already in the pipe.
    ChildFailure failure {0, 0};
    if (pid > 0 && errorPipe[0] >= 0) {
        if (read(errorPipe[0], &failure, sizeof(failure)) != static_cast<ssize_t>(sizeof(failure))) {
            failure = {0, 0};
        }
    }
    if (errorPipe[0] >= 0) {
        ::close(errorPipe[0]);
    }
    if (stdoutFd >= 0) {
        ::close(stdoutFd);
    }
    if (stderrFd >= 0 && stderrFd != stdoutFd) {
        ::close(stderrFd);
    }

    mProcessId = pid;
    logInfo(StringBuilder().append("Child process launched with PID ").append(static_cast<int>(pid)).toString());
    if (pid == -1) {
        throw IOException("Could not launch process");
    }

    if (redirectFailed) {
        return;
    }
    auto stage = static_cast<ChildStage>(failure.stage);
    if (stage == ChildStage::RedirectStdout) {
        logError(StringBuilder().append("Error changing stdout file descriptor in child process: ").append(getSystemError(failure.error)).toString());
        return;
    }
    if (stdoutFd >= 0) {
        logInfo("stdout successfully redirected");
    }
    if (stage == ChildStage::RedirectStderr) {
        logError(StringBuilder().append("Error changing stderr file descriptor in child process: ").append(getSystemError(failure.error)).toString());
        return;
    }
    if (stderrFd >= 0) {
        logInfo("stderr successfully redirected");
    }
    if (stage == ChildStage::Exec) {
        logError(StringBuilder().append("Could not execute ").append(arguments[0]).append(": ").append(getSystemError(failure.error)).toString());
    }
}

void ChildProcess::kill()
{
    if (mProcessId >= 1) {
        ::kill(mProcessId, SIGKILL);
    }
}

int32_t ChildProcess::waitForExit()
{
    if (mProcessId == -1) {
        return mExitStatus;
    }
    int status = 0;
    pid_t result;
    do {
        result = waitpid(mProcessId, &status, 0);
    } while (result == -1 && errno == EINTR);
    if (result != mProcessId) {
        log(String::EMPTY, LogSeverity::Error, StringBuilder().append("Can't wait for child process with PID ").append(static_cast<int>(mProcessId)).append(": ").append(getSystemError()).toString());
        status = -1;
    } else {
        int exitCode = (status >> 8) & 0xFF;
        if (exitCode != 0) {
            logError(StringBuilder().append("Child process with PID ").append(static_cast<int>(mProcessId)).append(" exited with error code: ").append(exitCode).toString());
        }
    }
    mExitStatus = status;
    mProcessId = -1;
    return status;
}

} // namespace base::core
