#pragma once

#include <vector>

#include "base/core/FilePath.h"
#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"

namespace base::core {

class StringBuilder;

// A file system on FilePath values; the recursive and composite operations are built
// here once on the primitive ones. Failures are IOException, except the status
// queries, which answer false.
class FileSystem : public Object {
public:
    ~FileSystem() override = default;

    virtual std::vector<String> listChildren(FilePath const& path) const;
    // Appends the names of the directory's entries, unsorted.
    virtual void listChildren(FilePath const& path, std::vector<String>& names) const = 0;
    // Appends the children's paths; the vector is not cleared.
    virtual void listChildPaths(FilePath const& path, std::vector<FilePath>& paths) const;
    virtual std::vector<FilePath> listChildPaths(FilePath const& path) const;
    virtual bool exists(FilePath const& path) const = 0;
    virtual bool isFile(FilePath const& path) const = 0;
    virtual void deleteFile(FilePath const& path) const = 0;
    virtual int64_t getFileLength(FilePath const& path) const = 0;
    virtual bool isDirectory(FilePath const& path) const = 0;
    // An existing directory is no error.
    virtual void createDirectory(FilePath const& path) = 0;
    // Creates the missing ancestors first.
    virtual void createDirectories(FilePath const& path);
    virtual void removeDirectory(FilePath const& path) = 0;
    // Delete everything they can and then throw one IOException listing every failure,
    // one per line.
    virtual void deleteDirectoryRecursively(FilePath const& path);
    virtual void deleteDirectoryContentsRecursively(FilePath const& path);
    virtual void copyFile(FilePath const& from, FilePath const& to);
    virtual String getNativeFilePath(FilePath const& path) const;
    virtual SmartPtr<InputStream> createInputStream(FilePath const& path, TextEncoding const* encoding) = 0;
    virtual SmartPtr<OutputStream> createOutputStream(FilePath const& path, TextEncoding const* encoding) = 0;
    virtual void writeTextFile(FilePath const& path, String const& text, TextEncoding const* encoding);
    // True for a symbolic link (not followed); the recursive deletion removes links
    // without entering them.
    virtual bool isSymbolicLink(FilePath const& path) const;

    // Collect the failures in `errors` (one per line) instead of throwing; false when
    // anything failed.
    bool deleteDirectoryRecursively(FilePath const& path, StringBuilder& errors);
    bool deleteDirectoryContentsRecursively(FilePath const& path, StringBuilder& errors);
};

} // namespace base::core
