#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildRun.h"

namespace base::core::testing {

// What a re-executed copy of the test binary did.
struct SelfRunResult : ChildExit {
    std::string output; // standard output and error together
};

// Runs this test binary again with only the tests matching `filter`, the extra
// environment variables set and TONVIK_IO_CHILD=1, so the child starts with fresh
// process state (static initialisation included). With `onTerminal` its standard
// output and error are a pseudo-terminal.
SelfRunResult runSelf(std::string const& filter, std::vector<std::pair<std::string, std::string>> const& environment,
                      bool onTerminal = false);

// True inside a copy started by runSelf.
bool isSelfRunChild();

// Runs `body` with file descriptor `fd` redirected to a temporary file and returns
// what was written to it.
std::string captureFd(int fd, std::function<void()> const& body);

// A fresh empty directory under the system's temporary directory, removed by the
// destructor.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(TemporaryDirectory const&) = delete;
    TemporaryDirectory& operator=(TemporaryDirectory const&) = delete;

    std::string const& path() const { return mPath; }
    std::string file(std::string const& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// The message of the IOException that `body` throws, or "(no exception)".
std::string ioErrorMessage(std::function<void()> const& body);

std::string readWholeFile(std::string const& path);
// The names in a directory, hidden ones included ("." and ".." not), sorted.
std::vector<std::string> directoryNames(std::string const& path);
void writeWholeFile(std::string const& path, std::string const& content);

} // namespace base::core::testing
