#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/core/OutputStream.h"
#include "base/core/StandardStreams.h"

namespace base::core::testing {

// Captures what reaches file descriptor 1 (where log lines go) while it lives.
class CapturedStdout {
public:
    CapturedStdout()
    {
        std::fflush(stdout);
        getOut()->flush();
        mFile = std::tmpfile();
        mSaved = dup(1);
        dup2(fileno(mFile), 1);
    }
    ~CapturedStdout() { restore(); }

    // Restores descriptor 1 and returns everything written meanwhile.
    std::string text()
    {
        restore();
        std::string result;
        std::rewind(mFile);
        char buffer[4096];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), mFile)) > 0) {
            result.append(buffer, count);
        }
        return result;
    }

private:
    void restore()
    {
        if (mSaved >= 0) {
            std::fflush(stdout);
            getOut()->flush();
            dup2(mSaved, 1);
            close(mSaved);
            mSaved = -1;
        }
    }

    std::FILE* mFile;
    int mSaved;
};

// Runs body in a forked child and returns its exit code (the body's result), or
// 128 + the signal that ended it. The child ends with _exit so that nothing of the
// test process (gtest's state, static destructors) runs twice. An alarm guards against
// a child that hangs.
inline int runInChild(std::function<int()> const& body, unsigned timeoutSeconds = 60)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(timeoutSeconds);
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 100;
        }
        getOut()->flush();
        _exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace base::core::testing
