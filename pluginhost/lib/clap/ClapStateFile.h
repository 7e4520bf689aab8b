#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/core/String.h"
#include "clap/abi/ClapAbi.h"
#include "clap/abi/ClapExtensions.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

// The CLAP state file, the one form in which the host keeps a CLAP plug-in's state:
// the four bytes "clap", the plug-in id in the binary string form (int32 header in
// the stream's byte order, then 8-bit characters, or UTF-16BE units with bit 31 of
// the header set), then the plug-in's own bytes up to the end. ".clap-preset" files
// hold it, and so do the complete states of the undo history. There is no length of
// the state: a reader hands the rest of the stream to the plug-in.
//
// Works for one plug-in at a time over its state and preset-load extensions, either
// of which may be null. Main thread only, as the state extension requires. Every
// failure is a base::core::IOException.
class ClapStateFile {
public:
    static constexpr char const PRESET_SUFFIX[] = ".clap-preset";
    // Ids are reverse-domain names of a few dozen characters; a header that names more
    // characters than this cannot match and is refused before anything is allocated.
    static constexpr uint32_t MAX_ID_LENGTH = 4096;
    // The location kind of preset-load's from_location for a file.
    static constexpr uint32_t LOCATION_FILE = 0;

    // `lastPluginError` is the latest error text the plug-in logged (its owner keeps
    // it); a save clears it first, and failures of save and from_location add it to
    // their message. It may be null.
    ClapStateFile(clap_plugin const* plugin, clap_plugin_state const* state, clap_plugin_preset_load const* presetLoad,
                  base::core::String const& pluginId, base::core::String* lastPluginError);

    // The header and the plug-in's save. Refuses a plug-in without the state extension
    // before writing anything. A write the stream refused fails the save even when the
    // plug-in answers true. The bytes written before a failure stay in the stream.
    void write(base::core::OutputStream& out);
    // Checks the magic and the id, then hands the rest to the plug-in's load and closes
    // the stream; without the state extension the rest is ignored.
    void read(base::core::InputStream& in);

    // Writes a state file at the native path through a new file beside it that replaces
    // the target only once it is complete and on disk: a failed save leaves an existing
    // file as it was. A symbolic link at the path is followed, so the link stays.
    void save(base::core::String const& nativePath);
    // A path ending in ".clap-preset" (case-sensitive) is read as a state file; any
    // other goes to the plug-in's preset-load extension as a file location and a load
    // key, split at the first line feed.
    void loadPreset(base::core::String const& nativePath);

    // The header's parts, for readers and writers of state files without a plug-in.
    // IOException "invalid magic in plugin state file" for other first bytes.
    static void readMagic(base::core::InputStream& in);
    // The id after the magic; none for an id longer than MAX_ID_LENGTH, which no
    // plug-in's id can match. An id the stream cannot hold fails before allocating.
    static std::optional<base::core::String> readPluginId(base::core::InputStream& in);
    static void writeHeader(base::core::OutputStream& out, base::core::String const& pluginId);

    // Replaces the file at the native path (where a symbolic link points, when it is
    // one) with what `write` puts into the new file at the path it is given, once
    // `write` answers true; on false or an exception the new file goes and the old one
    // stays as it was. False when `write` answered false. See FileReplacement::replace.
    static bool replaceFile(base::core::String const& nativePath,
                            std::function<bool(std::string const& temporary)> const& write);

    static bool isStateFilePath(base::core::String const& nativePath);
    // The text before the first line feed and the text after it (empty without one),
    // as UTF-8.
    static void splitPresetLocation(base::core::String const& nativePath, std::string& location,
                                    std::string& loadKey);

    // The message, with ": " and the plug-in's last error when it logged one.
    [[noreturn]] void throwWithLastPluginError(char const* message) const;

private:
    bool hasUsableState() const;
    void readStateFile(base::core::String const& nativePath);
    void loadFromLocation(base::core::String const& nativePath);

    clap_plugin const* const mPlugin;
    clap_plugin_state const* const mState;
    clap_plugin_preset_load const* const mPresetLoad;
    base::core::String const mPluginId;
    base::core::String* const mLastPluginError;
};
