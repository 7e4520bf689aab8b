#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

// Saving a file without ever leaving a partial one at its path: the new file is written
// beside the target and renamed over it once it is complete. Preset and state files of
// every format use it. Failures are base::core::IOException.
namespace FileReplacement {

// Throws "Not a regular file: "<path>"" unless `status` is that of a regular file: a
// FIFO would block the main thread in open, a directory fails only at the first read.
void refuseIfNotRegularFile(std::string const& path, struct stat const& status);

// The file a save replaces: the path itself, or where the symbolic link at it points.
// Refuses an existing target that is not a regular file.
std::string resolveSaveTarget(std::string const& path);

// Replaces the save target of `path` with the file `write` makes at the path it is
// given, once `write` answers true; on false or an exception the target stays as it
// was. False when `write` answered false. `write` opens that path itself (truncating
// or not: the file is new and empty).
//
// A save that is killed leaves nothing behind for good: the new file has no name until
// it is complete (where the file system can make unnamed files), and the hidden file a
// killed save may still leave beside the target is removed by the next save of it.
bool replace(std::string const& path, std::function<bool(std::string const& writePath)> const& write);

} // namespace FileReplacement
