/*
 * Carries out file operations with POSIX calls on paths held as FilePath objects, which are
 * counted from the root. A path becomes native text by putting a slash in front;
 * filePathFromNative goes the other way and resolves relative text against the working directory.
 * The yes-or-no queries report a failed call as false, while operations such as getFileLength and
 * createDirectory throw an IOException with the system's error text.
 */
#include "base/core/LocalFileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

namespace base::core {

namespace {

constexpr uint32_t FILE_OUTPUT_BUFFER_SIZE = 4096;

// Returns by value; callers take c_str() inside the same full expression as the system call, which
// keeps the temporary's bytes alive until the call returns.
std::string nativeBytes(FilePath const& path)
{
    return LocalFileSystem::filePathToNative(path).getStdString();
}

[[noreturn]] void throwPathError(char const* prefix, FilePath const& path)
{
    // Fetched before the message is built, since that work could change errno.
    String const error = getSystemError();
    throw IOException(
        StringBuilder(prefix).append(LocalFileSystem::filePathToNative(path)).append(": ").append(error).toString());
}

// Built during static initialisation; its own reference keeps it alive.
[[maybe_unused]] LocalFileSystem* const sInstance = &LocalFileSystem::getInstance();

} // namespace

LocalFileSystem& LocalFileSystem::getInstance()
{
    // A local static is set up once even if several threads arrive together, and it works for
    // callers in other files' static constructors. The object is not deleted here, so code running
    // at exit can still use it.
    static LocalFileSystem* const instance = new LocalFileSystem();
    return *instance;
}

LocalFileSystem::LocalFileSystem()
{
    incrementRefCount();
}

// Appends bare entry names, without the directory part, in the order readdir gives them; names
// already in the vector stay.
void LocalFileSystem::listChildren(FilePath const& path, std::vector<String>& names) const
{
    DIR* const directory = opendir(nativeBytes(path).c_str());
    if (directory == nullptr)
        throw IOException("listFiles failed, opendir returned nullptr");
    while (dirent* const entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        try {
            names.push_back(String(entry->d_name));
        } catch (...) {
            // Converting the name or growing the vector can throw, and the directory handle has no
            // owner that would close it.
            closedir(directory);
            throw;
        }
    }
    closedir(directory);
}

bool LocalFileSystem::exists(FilePath const& path) const
{
    struct stat status;
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    return stat(nativeBytes(path).c_str(), &status) == 0;
}

bool LocalFileSystem::isFile(FilePath const& path) const
{
    struct stat status;
    return stat(nativeBytes(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool LocalFileSystem::isDirectory(FilePath const& path) const
{
    struct stat status;
    return stat(nativeBytes(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool LocalFileSystem::isSymbolicLink(FilePath const& path) const
{
    struct stat status;
    // lstat looks at the link itself. For a link to a regular file, both this and isFile return
    // true.
    return lstat(nativeBytes(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

void LocalFileSystem::deleteFile(FilePath const& path) const
{
    // The result is ignored, so deleting a missing file is not an error. A symbolic link is
    // removed itself, not its target.
    unlink(nativeBytes(path).c_str());
}

int64_t LocalFileSystem::getFileLength(FilePath const& path) const
{
    struct stat status;
    if (stat(nativeBytes(path).c_str(), &status) != 0)
        throwPathError("Could not determine size of file ", path);
    return static_cast<int64_t>(status.st_size);
}

// Creates one level only; mkdir fails if the parent is missing.
void LocalFileSystem::createDirectory(FilePath const& path)
{
    if (mkdir(nativeBytes(path).c_str(), 0776) == 0)
        return;
    // The directory may already be there, perhaps made by another process a moment ago, and that
    // counts as success. A regular file of that name still leads to the exception.
    if (errno == EEXIST && isDirectory(path))
        return;
    throwPathError("Could not create directory ", path);
}

void LocalFileSystem::removeDirectory(FilePath const& path)
{
    // rmdir accepts only an empty directory.
    if (rmdir(nativeBytes(path).c_str()) != 0)
        throwPathError("Could not delete directory ", path);
}

SmartPtr<InputStream> LocalFileSystem::createInputStream(FilePath const& path, TextEncoding const* encoding)
{
    if (path.isRoot())
        throw IOException("Cannot create input stream for file system root");
    return FileInputStream::create(filePathToNative(path), encoding);
}

SmartPtr<OutputStream> LocalFileSystem::createOutputStream(FilePath const& path, TextEncoding const* encoding)
{
    if (path.isRoot())
        throw IOException("Cannot create output stream for file system root");
    // Comes before the open, which would fail without the parent directory.
    createDirectories(path.getParent());
    return FileOutputStream::create(filePathToNative(path), false, encoding, FILE_OUTPUT_BUFFER_SIZE);
}

String LocalFileSystem::getNativeFilePath(FilePath const& path) const
{
    return filePathToNative(path);
}

String LocalFileSystem::filePathToNative(FilePath const& path)
{
    return StringBuilder("/").append(path.getString()).toString();
}

// Works on the text alone and does not consult the disk, so ".." drops the previous component even
// where that is a symbolic link. "/a/./b//../c" gives the components a and c. Empty text gives the
// working directory.
FilePath LocalFileSystem::filePathFromNative(String const& native)
{
    FilePath path;
    unsigned int start = 0;
    if (native.getLength() > 0 && native.getCharAt(0) == U'/')
        start = 1;
    else
        path = getCurrentPath();
    unsigned int const length = native.getLength();
    while (start < length) {
        unsigned int end = native.indexOf(U'/', start);
        if (end == NOT_FOUND)
            end = length;
        String const piece = native.substring(start, end);
        // After the last piece this is length + 1, which also ends the loop.
        start = end + 1;
        if (piece.getLength() == 0 || piece == ".")
            continue;
        if (piece == "..") {
            // ".." at the root stays at the root.
            if (!path.isRoot())
                path.removeLastComponent();
            continue;
        }
        path.appendChild(piece);
    }
    return path;
}

String LocalFileSystem::getCurrentNativePath()
{
    char buffer[4096];
    // A working directory that does not fit the buffer with its terminator makes getcwd fail, and
    // so throws.
    if (getcwd(buffer, sizeof(buffer)) == nullptr) {
        String const error = getSystemError();
        throw IOException(StringBuilder("Could not determine current working directory: ").append(error).toString());
    }
    return String(buffer);
}

FilePath LocalFileSystem::getCurrentPath()
{
    return filePathFromNative(getCurrentNativePath());
}

String LocalFileSystem::getUserHomeNativePath()
{
    return getEnvVar("HOME");
}

FilePath LocalFileSystem::getUserHomePath()
{
    return filePathFromNative(getUserHomeNativePath());
}

void LocalFileSystem::truncateNativeFilePath(String const& native, uint32_t length)
{
    // A file shorter than the length is extended with zero bytes.
    if (truncate(native.getStdString().c_str(), static_cast<off_t>(length)) != 0) {
        String const error = getSystemError();
        throw IOException(StringBuilder("Could not truncate file ").append(native).append(": ").append(error).toString());
    }
}

void LocalFileSystem::truncateFile(FilePath const& path, uint32_t length)
{
    truncateNativeFilePath(filePathToNative(path), length);
}

} // namespace base::core
