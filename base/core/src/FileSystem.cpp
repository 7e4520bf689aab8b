/*
 * Builds compound operations, such as recursive deletion, copying and creating missing parents,
 * from smaller ones like listChildren(), createDirectory() and deleteFile(). Recursive deletion
 * has two forms: one collects messages in a StringBuilder and returns false, the other wraps it
 * and throws the collected text as one IOException. The two deletion functions that collect errors
 * call each other to walk down the tree.
 */
#include "base/core/FileSystem.h"

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"

namespace base::core {

namespace {

// Separates entries with a newline only when one is already there, so the text neither starts nor
// ends with a blank line.
void appendError(StringBuilder& errors, char const* prefix, FilePath const& path, Exception const& e)
{
    if (errors.getLength() > 0)
        errors.append("\n");
    errors.append(prefix).append(path.getString()).append(": ").append(e.getMessage());
}

} // namespace

std::vector<String> FileSystem::listChildren(FilePath const& path) const
{
    std::vector<String> names;
    listChildren(path, names);
    return names;
}

// Appends to the vector without clearing it.
void FileSystem::listChildPaths(FilePath const& path, std::vector<FilePath>& paths) const
{
    std::vector<String> names;
    listChildren(path, names);
    for (String const& name : names)
        paths.push_back(path.getChild(name));
}

std::vector<FilePath> FileSystem::listChildPaths(FilePath const& path) const
{
    std::vector<FilePath> paths;
    listChildPaths(path, paths);
    return paths;
}

// Recurses up to the root or the nearest existing directory, then creates on the way back down:
// with only "a" present, "a/b/c" creates "a/b" first and "a/b/c" second.
void FileSystem::createDirectories(FilePath const& path)
{
    if (path.isRoot() || isDirectory(path))
        return;
    createDirectories(path.getParent());
    createDirectory(path);
}

// A child that fails does not stop the loop, so as much as possible is removed and errors names
// each failure. Only a failed listing ends the call at once, as there is nothing to go through.
bool FileSystem::deleteDirectoryContentsRecursively(FilePath const& path, StringBuilder& errors)
{
    std::vector<FilePath> children;
    try {
        listChildPaths(path, children);
    } catch (IOException const& e) {
        appendError(errors, "Could not list contentns of ", path, e);
        return false;
    }
    bool success = true;
    for (FilePath const& child : children) {
        // A link to a directory is removed as a link: following it would delete the
        // contents of a directory outside the tree.
        if (isDirectory(child) && !isSymbolicLink(child)) {
            if (!deleteDirectoryRecursively(child, errors))
                success = false;
            continue;
        }
        try {
            deleteFile(child);
        } catch (IOException const& e) {
            appendError(errors, "Could not delete file ", child, e);
            success = false;
        }
    }
    return success;
}

bool FileSystem::deleteDirectoryRecursively(FilePath const& path, StringBuilder& errors)
{
    // A directory that still has contents is not attempted; the cause is already in errors, so no
    // further message is added.
    if (!deleteDirectoryContentsRecursively(path, errors))
        return false;
    try {
        removeDirectory(path);
    } catch (IOException const& e) {
        appendError(errors, "Could not delete directory ", path, e);
        return false;
    }
    return true;
}

void FileSystem::deleteDirectoryRecursively(FilePath const& path)
{
    StringBuilder errors;
    if (!deleteDirectoryRecursively(path, errors))
        throw IOException(errors.toString());
}

void FileSystem::deleteDirectoryContentsRecursively(FilePath const& path)
{
    StringBuilder errors;
    if (!deleteDirectoryContentsRecursively(path, errors))
        throw IOException(errors.toString());
}

void FileSystem::copyFile(FilePath const& from, FilePath const& to)
{
    if (!to.isRoot())
        createDirectories(to.getParent());
    // Opened before the output, so a source that cannot be opened leaves an existing target
    // untouched.
    SmartPtr<InputStream> const input = createInputStream(from, nullptr);
    SmartPtr<OutputStream> const output = createOutputStream(to, nullptr);
    uint8_t buffer[1024];
    for (;;) {
        uint32_t const got = input->readBytes(buffer, sizeof(buffer));
        if (got == 0)
            break;
        // Reads may be short, so only the bytes received are written. With full reads, 2500 bytes
        // go out as 1024, 1024 and 452.
        output->writeBytes(buffer, got);
    }
    // Closed explicitly because a destructor like FileOutputStream's swallows the error, and a
    // failed copy would then look complete.
    output->close();
    input->close();
}

// A file system that has links must override this answer: recursive deletion relies on it to avoid
// entering a linked directory.
bool FileSystem::isSymbolicLink(FilePath const&) const
{
    return false;
}

String FileSystem::getNativeFilePath(FilePath const&) const
{
    return String::EMPTY;
}

void FileSystem::writeTextFile(FilePath const& path, String const& text, TextEncoding const* encoding)
{
    SmartPtr<OutputStream> const output = createOutputStream(path, encoding);
    // Takes the encoding from the stream instead of the argument, so the text follows whatever the
    // stream was set up with.
    output->writeString(text, output->getTextEncoding());
    output->close();
}

} // namespace base::core
