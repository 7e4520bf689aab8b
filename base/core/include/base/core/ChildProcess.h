#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/String.h"

namespace base::core {

class Environment;

// Starts one program as a child process, optionally with its standard output and error
// redirected into files and with an environment of its own, and later waits for it or
// kills it. The child asks for SIGHUP when its parent dies.
// Not synchronised: the owner's thread calls launch, kill and waitForExit.
class ChildProcess : public Object {
public:
    ChildProcess();
    ~ChildProcess() override;

    // Empty means no redirection. Set before launch.
    void setStdoutRedirectPath(String const& path) { mStdoutRedirectPath = path; }
    void setStderrRedirectPath(String const& path) { mStderrRedirectPath = path; }
    String const& getStdoutRedirectPath() const { return mStdoutRedirectPath; }
    String const& getStderrRedirectPath() const { return mStderrRedirectPath; }

    // arguments[0] is the program, looked up on the search path. Without an environment
    // the child inherits this process's. Fails only in this process (allocation, fork);
    // the child ends with 1 when a redirect fails and with 255 when the program cannot
    // be executed.
    void launch(std::vector<String> const& arguments, Environment const* environment);
    // SIGKILL; the child is collected by the next waitForExit.
    void kill();
    // The raw wait status, or -1 when waiting failed (logged, not thrown). Once the
    // child has been collected, returns the stored status without a system call.
    int32_t waitForExit();

    int32_t getProcessId() const { return mProcessId; }
    int32_t getExitStatus() const { return mExitStatus; }

private:
    String mStdoutRedirectPath;
    String mStderrRedirectPath;
    int32_t mProcessId;         // -1 when no child runs or it has been collected
    int32_t mExitStatus;        // raw status of the last wait; -1 when it failed; 0 before
};

} // namespace base::core
