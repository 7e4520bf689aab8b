/*
 * Prepares the saving of a file through a temporary one. resolveSaveTarget() finds the path that
 * is really to be written, following a symbolic link, and accepts an existing target only if it is
 * a regular file. createTemporaryBeside() then creates an empty file with a hidden, random name in
 * the target's directory. Failures are thrown as IOException with the path in the text.
 */
#include "plugin/FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/core/IOException.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace FileReplacement {

void refuseIfNotRegularFile(std::string const& path, struct stat const& status)
{
    if (!S_ISREG(status.st_mode)) {
        throw IOException(String(StringBuilder("Not a regular file: \"").append(path.c_str()).append("\"")));
    }
}

std::string resolveSaveTarget(std::string const& path)
{
    struct stat status {};
    // lstat describes the link itself; stat would follow it, and the link check below would never
    // match. A path that does not exist yet is a valid target and comes back unchanged.
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return path;
        }
        throw IOException(String(StringBuilder("Could not save to \"")
                                     .append(path.c_str())
                                     .append("\": ")
                                     .append(base::core::getSystemError())));
    }
    if (S_ISLNK(status.st_mode)) {
        char resolved[PATH_MAX];
        // realpath also fails for a link whose target is missing, so saving through such a link is
        // refused.
        if (realpath(path.c_str(), resolved) == nullptr) {
            throw IOException(String(StringBuilder("Could not resolve the link \"")
                                         .append(path.c_str())
                                         .append("\": ")
                                         .append(base::core::getSystemError())));
        }
        std::string const target = resolved;
        if (stat(target.c_str(), &status) == 0) {
            refuseIfNotRegularFile(target, status);
        }
        return target;
    }
    refuseIfNotRegularFile(path, status);
    return path;
}

std::string createTemporaryBeside(std::string const& target)
{
    // The directory keeps its slash: "/a/b.txt" splits into "/a/" and "b.txt" and gives a name
    // like "/a/.b.txt.0000002a.tmp". Without a slash the directory is empty and the file lands in
    // the working directory.
    size_t const slash = target.rfind('/');
    std::string const directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string const name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        std::string const candidate = directory + "." + name + suffix + ".tmp";
        // O_EXCL makes the call fail if the name is taken, so an existing file is never opened
        // here. Only the path is returned; the empty file stays on disk for the caller to fill or
        // remove.
        int const fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return candidate;
        }
        // Only a taken name is worth another random suffix; other errors, such as a missing
        // directory, end the attempts at once.
        if (errno != EEXIST) {
            break;
        }
    }
    throw IOException(String(StringBuilder("Could not create a file beside \"")
                                 .append(target.c_str())
                                 .append("\": ")
                                 .append(base::core::getSystemError())));
}

} // namespace FileReplacement
