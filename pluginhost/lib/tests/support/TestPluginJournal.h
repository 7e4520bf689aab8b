#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Appends `line` to the journal file the environment variable `variable` names, and does
// nothing without it. The file is opened for each line, so that every process and thread
// a test starts adds to the same file without sharing a descriptor; callers that write
// from several threads hold their own lock around it.
inline void appendJournalFileLine(char const* variable, std::string const& line)
{
    char const* path = std::getenv(variable);
    if (path == nullptr) {
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string const text = line + "\n";
        ssize_t written = write(fd, text.data(), text.size());
        (void)written;
        close(fd);
    }
}

// A test plug-in's call journal: the lines in memory for tests that load the plug-in in
// their own process, and in the file the environment variable names for tests that run
// it in a host process. Any thread.
class TestPluginJournal {
public:
    explicit TestPluginJournal(char const* fileVariable) : mFileVariable(fileVariable) {}

    void add(std::string const& line)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines += line;
        mLines += '\n';
        appendJournalFileLine(mFileVariable, line);
    }

    // Copies at most capacity - 1 bytes of the lines and a zero; answers the full length.
    size_t copyTo(char* buffer, size_t capacity) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (capacity > 0) {
            size_t const n = std::min(capacity - 1, mLines.size());
            std::memcpy(buffer, mLines.data(), n);
            buffer[n] = 0;
        }
        return mLines.size();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }

private:
    char const* const mFileVariable;
    mutable std::mutex mMutex;
    std::string mLines; // each ending in '\n'
};
