#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The test plug-ins' journal file: appends `line` to the file the environment variable
// `variable` names, and does nothing without it. The file is opened for each line, so
// that every process and thread a test starts adds to the same file without sharing a
// descriptor; callers that write from several threads hold their own lock around it.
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
