#pragma once

#include "base/core/FileSystem.h"

namespace base::core {

// The POSIX file system. The native path of a FilePath is "/" followed by its text,
// as UTF-8 bytes. New directories get the permission bits 0776 and new files 0644,
// both before the process's file-creation mask. Keeps no state: any thread, with the
// races of the underlying file system.
class LocalFileSystem : public FileSystem {
public:
    // The one process-wide instance.
    static LocalFileSystem& getInstance();

    // Holds a reference on itself, so no SmartPtr release ever deletes it.
    LocalFileSystem();

    using FileSystem::listChildren;
    void listChildren(FilePath const& path, std::vector<String>& names) const override;
    bool exists(FilePath const& path) const override;
    bool isFile(FilePath const& path) const override;
    // Reports nothing when unlinking fails: the removal of the directory does.
    void deleteFile(FilePath const& path) const override;
    int64_t getFileLength(FilePath const& path) const override;
    bool isDirectory(FilePath const& path) const override;
    void createDirectory(FilePath const& path) override;
    void removeDirectory(FilePath const& path) override;
    // Unbuffered.
    SmartPtr<InputStream> createInputStream(FilePath const& path, TextEncoding const* encoding) override;
    // Creates the parent directories; a new or emptied file behind a 4096-byte buffer.
    SmartPtr<OutputStream> createOutputStream(FilePath const& path, TextEncoding const* encoding) override;
    String getNativeFilePath(FilePath const& path) const override;
    bool isSymbolicLink(FilePath const& path) const override;

    static String filePathToNative(FilePath const& path);
    // Resolves "." and ".."; a relative native path starts at the current directory.
    static FilePath filePathFromNative(String const& native);
    static String getCurrentNativePath();
    static FilePath getCurrentPath();
    // $HOME, or the empty text.
    static String getUserHomeNativePath();
    // The current directory when $HOME is unset or empty.
    static FilePath getUserHomePath();
    static void truncateNativeFilePath(String const& native, uint32_t length);
    static void truncateFile(FilePath const& path, uint32_t length);
};

} // namespace base::core
