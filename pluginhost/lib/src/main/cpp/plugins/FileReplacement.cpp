#include "plugin/plugins/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

namespace {

// The hidden names beside a target "<directory><name>": ".<name>.<8 hex digits>.tmp".
// A file of that name exists only while a save links its new file in, or is the
// leftover of a save that was killed.
class Beside {
public:
    explicit Beside(std::string const& target)
    {
        size_t const slash = target.rfind('/');
        mDirectory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        mName = slash == std::string::npos ? target : target.substr(slash + 1);
    }

    // The directory as a path of its own ("." for the current one).
    std::string directory() const { return mDirectory.empty() ? std::string(".") : mDirectory; }

    std::string temporaryName(unsigned number) const
    {
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".%08x", number);
        return mDirectory + "." + mName + suffix + TEMPORARY_END;
    }

    bool isTemporaryName(std::string const& entry) const
    {
        std::string const start = "." + mName + ".";
        size_t const end = sizeof TEMPORARY_END - 1;
        if (entry.size() != start.size() + 8 + end || entry.compare(0, start.size(), start) != 0 ||
            entry.compare(entry.size() - end, end, TEMPORARY_END) != 0) {
            return false;
        }
        for (size_t i = start.size(); i < start.size() + 8; ++i) {
            if (!isxdigit(static_cast<unsigned char>(entry[i]))) {
                return false;
            }
        }
        return true;
    }

    std::string const& directoryPrefix() const { return mDirectory; }

private:
    static constexpr char TEMPORARY_END[] = ".tmp";

    std::string mDirectory; // with its trailing '/', or empty
    std::string mName;
};

// Where unnamed files cannot be made, a save's new file is created a moment before it is
// locked: an empty file that new may be such a one, and is left for a later save.
bool mayBeStarting(struct stat const& status)
{
    return status.st_size == 0 && time(nullptr) - status.st_ctime < 10;
}

// A save's new file is locked for as long as its process lives, so a hidden file that
// can be locked is one a killed save left. Only the user's own files are touched.
void removeAbandoned(Beside const& beside)
{
    DIR* const directory = opendir(beside.directory().c_str());
    if (directory == nullptr) {
        return;
    }
    while (dirent const* entry = readdir(directory)) {
        if (!beside.isTemporaryName(entry->d_name)) {
            continue;
        }
        std::string const path = beside.directoryPrefix() + entry->d_name;
        int const fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && !mayBeStarting(opened) && lstat(path.c_str(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(directory);
}

[[noreturn]] void fail(char const* what, std::string const& target, int error)
{
    throw IOException(String(
        StringBuilder(what).append(target.c_str()).append("\": ").append(base::core::getSystemError(error))));
}

// The save's new file, locked while it lives.
class NewFile {
public:
    NewFile(Beside const& beside, std::string const& target) : mBeside(beside), mTarget(target)
    {
        mFd = open(beside.directory().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (mFd >= 0) {
            mWritePath = "/proc/self/fd/" + std::to_string(mFd);
        } else {
            // No unnamed files on this file system: a named one from the start.
            mFd = createNamed([this](std::string const& candidate) {
                return open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            });
            mWritePath = mName;
        }
        flock(mFd, LOCK_EX | LOCK_NB);
        fstat(mFd, &mCreated);
    }

    ~NewFile()
    {
        if (!mName.empty()) {
            unlink(mName.c_str());
        }
        close(mFd);
    }

    std::string const& writePath() const { return mWritePath; }

    // Syncs the file and renames it over the target; the lock goes with the descriptor
    // once the file is in place.
    void moveOver()
    {
        // A plug-in called while the file was written may have closed the descriptor,
        // and its number may now stand for another file.
        struct stat now {};
        if (fstat(mFd, &now) != 0 || now.st_dev != mCreated.st_dev || now.st_ino != mCreated.st_ino) {
            fail("Could not write \"", mTarget, EBADF);
        }
        if (fsync(mFd) != 0) {
            fail("Could not write \"", mTarget, errno);
        }
        if (mName.empty()) {
            createNamed([this](std::string const& candidate) {
                return linkat(AT_FDCWD, mWritePath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
            });
        }
        if (rename(mName.c_str(), mTarget.c_str()) != 0) {
            fail("Could not replace \"", mTarget, errno);
        }
        mName.clear();
    }

private:
    // Makes a file of a free hidden name with `make`, which answers -1 and EEXIST for a
    // taken name; keeps the name.
    template <class Make>
    int createNamed(Make make)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string const candidate = mBeside.temporaryName(static_cast<unsigned>(random()));
            int const result = make(candidate);
            if (result >= 0) {
                mName = candidate;
                return result;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        fail("Could not create a file beside \"", mTarget, errno);
    }

    Beside const& mBeside;
    std::string const& mTarget;
    int mFd = -1;
    struct stat mCreated {};
    std::string mName;      // the hidden name while the file has one and is not in place
    std::string mWritePath; // what `write` opens
};

} // namespace

bool replace(std::string const& path, std::function<bool(std::string const& writePath)> const& write)
{
    std::string const target = resolveSaveTarget(path);
    Beside const beside(target);
    removeAbandoned(beside);
    NewFile file(beside, target);
    if (!write(file.writePath())) {
        return false;
    }
    file.moveOver();
    return true;
}

} // namespace FileReplacement
