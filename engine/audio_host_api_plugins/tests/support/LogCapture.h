#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/core/StandardStreams.h"

namespace testsetup {

// Sends standard output and error (where the engine and the device log) to a file while it
// lives; "/dev/null" silences them.
class LogCapture {
public:
    explicit LogCapture(std::string path) : mPath(std::move(path))
    {
        base::core::getOut()->flush();
        std::fflush(nullptr);
        mSavedOut = dup(1);
        mSavedErr = dup(2);
        FILE* file = std::fopen(mPath.c_str(), "w");
        dup2(fileno(file), 1);
        dup2(fileno(file), 2);
        std::fclose(file);
    }

    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    ~LogCapture()
    {
        base::core::getOut()->flush();
        std::fflush(nullptr);
        dup2(mSavedOut, 1);
        dup2(mSavedErr, 2);
        close(mSavedOut);
        close(mSavedErr);
    }

    std::string const& getPath() const { return mPath; }

private:
    std::string mPath;
    int mSavedOut;
    int mSavedErr;
};

} // namespace testsetup
