#pragma once

// Finds this process's threads by the name the system shows for them (its first 15 bytes),
// and where they wait.

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace base::core::testing {

// The /proc/self/task directories of the threads named `name`.
inline std::vector<std::string> threadsNamed(std::string const& name)
{
    std::vector<std::string> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (dirent* entry = readdir(tasks)) {
        std::string directory = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(directory + "/comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name) {
            found.push_back(directory);
        }
    }
    closedir(tasks);
    return found;
}

// The number of the system call in which the thread of `taskDirectory` waits, or -1 while
// it runs (or has ended).
inline long currentSystemCall(std::string const& taskDirectory)
{
    std::ifstream in(taskDirectory + "/syscall");
    long call = -1;
    return in >> call ? call : -1;
}

} // namespace base::core::testing
