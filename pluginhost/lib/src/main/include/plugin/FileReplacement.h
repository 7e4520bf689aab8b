#pragma once

#include <sys/stat.h>

#include <string>

// Saving a file without ever leaving a partial one at its path: the caller writes a new
// file beside the target and renames it over the target once it is complete. Preset and
// state files of every format use it. Failures are base::core::IOException.
namespace FileReplacement {

// Throws "Not a regular file: "<path>"" unless `status` is that of a regular file: a
// FIFO would block the main thread in open, a directory fails only at the first read.
void refuseIfNotRegularFile(std::string const& path, struct stat const& status);

// The file a save replaces: the path itself, or where the symbolic link at it points.
// Refuses an existing target that is not a regular file.
std::string resolveSaveTarget(std::string const& path);

// A new, empty file beside the target, made exclusively, with the mode of a new file.
std::string createTemporaryBeside(std::string const& target);

} // namespace FileReplacement
