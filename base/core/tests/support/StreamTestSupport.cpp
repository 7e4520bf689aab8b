/*
 * Gives stream tests their tools: rerunning the test binary as a child, capturing a descriptor,
 * and handling temporary files. A rerun forks, marks the child through an environment variable and
 * executes the same binary with a test filter, while the parent reads the output to its end and
 * then reaps the child. The tests can ask isSelfRunChild() which side they are on.
 */
#include "support/StreamTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/core/IOException.h"

namespace base::core::testing {

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t const got = read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break; // end of file, or EIO once a pseudo-terminal's other side is gone
    }
    return text;
}

// Replaces the process with a fresh run of the same binary, limited to the filter.
[[noreturn]] void execSelf(std::string const& filter, std::vector<std::pair<std::string, std::string>> const& environment)
{
    for (auto const& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    // Set after the caller's variables, so none of them can override the marker.
    setenv("TONVIK_IO_CHILD", "1", 1);
    std::string const filterArgument = "--gtest_filter=" + filter;
    char self[] = "/proc/self/exe";
    char* const argv[] = {self, const_cast<char*>(filterArgument.c_str()), nullptr};
    execv(self, argv);
    // Reached only when execv() fails. _exit() keeps the forked copy from running the parent's
    // exit handlers.
    _exit(127);
}

// Call it once the output has been read to its end; a child blocked on a full pipe would never
// exit.
SelfRunResult waitFor(pid_t pid, std::string output)
{
    SelfRunResult result;
    static_cast<ChildExit&>(result) = waitForExit(pid);
    result.output = std::move(output);
    return result;
}

} // namespace

bool isSelfRunChild()
{
    char const* const value = std::getenv("TONVIK_IO_CHILD");
    return value != nullptr && std::string(value) == "1";
}

SelfRunResult runSelf(std::string const& filter, std::vector<std::pair<std::string, std::string>> const& environment,
                      bool onTerminal)
{
    if (onTerminal) {
        int master = -1;
        // The child's standard streams are all the new terminal, so its terminal checks succeed.
        pid_t const pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0)
            throw std::runtime_error("forkpty failed");
        if (pid == 0)
            execSelf(filter, environment);
        std::string output = readAll(master);
        close(master);
        return waitFor(pid, std::move(output));
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t const pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipeFds[0]);
        // Both streams share one pipe, so their text arrives in the order it was written.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[1]);
        execSelf(filter, environment);
    }
    // Without this close, readAll() would wait forever for end of file.
    close(pipeFds[1]);
    std::string output = readAll(pipeFds[0]);
    close(pipeFds[0]);
    return waitFor(pid, std::move(output));
}

// Redirects the descriptor itself, so writes that bypass the C++ streams are caught too. The body
// must flush what it buffers, or that text goes to the restored target.
std::string captureFd(int fd, std::function<void()> const& body)
{
    char path[] = "/tmp/io-capture-XXXXXX";
    int const file = mkstemp(path);
    if (file < 0)
        throw std::runtime_error("mkstemp failed");
    int const saved = dup(fd);
    dup2(file, fd);
    try {
        body();
    } catch (...) {
        dup2(saved, fd);
        close(saved);
        close(file);
        unlink(path);
        throw;
    }
    dup2(saved, fd);
    close(saved);
    close(file);
    std::string text = readWholeFile(path);
    unlink(path);
    return text;
}

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp() writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/io-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

// Gives the owner full rights back first, in case a test took them from the directory. Errors go
// into a code, since a destructor must not throw.
TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(mPath, ignored);
}

// Only IOException is turned into text; other exceptions pass through to the caller.
std::string ioErrorMessage(std::function<void()> const& body)
{
    try {
        body();
    } catch (IOException const& e) {
        return e.getMessage().getStdString();
    }
    return "(no exception)";
}

// A file that can't be opened gives an empty string, not an error.
std::string readWholeFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> directoryNames(std::string const& path)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (dirent const* entry = readdir(directory)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(directory);
    }
    // readdir() promises no order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void writeWholeFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace base::core::testing
