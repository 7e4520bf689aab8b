/*
 * Writes and reads a CLAP plug-in's state as a header followed by bytes that only the plug-in
 * understands. Saving goes through a temporary file into write, which puts out the header and then
 * lets the plug-in push its bytes through streamWrite. Loading first decides by the path's suffix:
 * a state file has its header checked before the plug-in pulls the rest through streamRead, while
 * any other path goes to the preset-load extension. The stream callbacks turn exceptions into -1
 * because the plug-in's code lies between them and the caller. The last error text belongs to the
 * owner and is shared with it through a pointer.
 */
#include "clap/ClapStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/core/EOSException.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/TextEncoding.h"
#include "plugin/plugins/FileReplacement.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Four characters without a terminator, so sizeof MAGIC is exactly the number of bytes to write
// and compare.
constexpr uint8_t MAGIC[4] = {'c', 'l', 'a', 'p'};
// One call of the streams moves at most this much; the plug-in asks again for the rest.
constexpr uint64_t MAX_STREAM_CALL = 1u << 30;

// Links streamWrite with ClapStateFile::write. Once set, failed stays set, so a later successful
// write cannot hide a gap in the data.
struct OutputContext {
    base::core::OutputStream* out;
    bool failed = false;
};

// Returns the number of bytes taken, which may be less than asked: a request for 3 GiB takes 1 GiB
// and returns 1073741824. An error returns -1 and is also noted in the context, as the plug-in
// might ignore the return value.
int64_t streamWrite(clap_ostream const* stream, void const* buffer, uint64_t size)
{
    auto* context = static_cast<OutputContext*>(stream->ctx);
    // Tested before the buffer, so an empty write with a null pointer is a success and does not
    // mark the save as failed.
    if (size == 0) {
        return 0;
    }
    uint32_t const count = static_cast<uint32_t>(std::min(size, MAX_STREAM_CALL));
    if (buffer == nullptr) {
        context->failed = true;
        return -1;
    }
    // No exception may unwind through the plug-in's frames.
    try {
        context->out->writeBytes(static_cast<uint8_t const*>(buffer), count);
        return count;
    } catch (base::core::Exception const& error) {
        base::core::logError(String(StringBuilder("Failed to write CLAP plugin preset: ").append(error.getMessage())));
    } catch (...) {
        base::core::logError(String("Failed to write CLAP plugin preset: unknown error"));
    }
    context->failed = true;
    return -1;
}

// Unlike streamWrite it keeps no failure flag: a failed read reaches ClapStateFile::read only
// through the answer of the plug-in's load.
int64_t streamRead(clap_istream const* stream, void* buffer, uint64_t size)
{
    auto* in = static_cast<base::core::InputStream*>(stream->ctx);
    if (size == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        return -1;
    }
    try {
        return in->readBytes(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(std::min(size, MAX_STREAM_CALL)));
    } catch (...) {
        return -1;
    }
}

} // namespace

ClapStateFile::ClapStateFile(clap_plugin const* plugin, clap_plugin_state const* state,
                             clap_plugin_preset_load const* presetLoad, String const& pluginId,
                             String* lastPluginError)
    : mPlugin(plugin), mState(state), mPresetLoad(presetLoad), mPluginId(pluginId), mLastPluginError(lastPluginError)
{
}

// Save and load are required together, so a plug-in that could write its state but never take it
// back is treated as having no state support.
bool ClapStateFile::hasUsableState() const
{
    return mPlugin != nullptr && mState != nullptr && mState->save != nullptr && mState->load != nullptr;
}

void ClapStateFile::throwWithLastPluginError(char const* message) const
{
    // Without an error text the plain message is used, so it does not end in a dangling colon.
    if (mLastPluginError == nullptr || mLastPluginError->isEmpty()) {
        throw IOException(String(message));
    }
    throw IOException(String(StringBuilder(message).append(": ").append(*mLastPluginError)));
}

void ClapStateFile::readMagic(base::core::InputStream& in)
{
    uint8_t magic[sizeof MAGIC];
    in.readReqBytes(magic, sizeof magic);
    if (!std::equal(magic, magic + sizeof magic, MAGIC)) {
        throw IOException(String("invalid magic in plugin state file"));
    }
}

std::optional<String> ClapStateFile::readPluginId(base::core::InputStream& in)
{
    // Bit 31 selects the wide form and the other bits count characters, not bytes. A header of
    // 0x80000003 means three UTF-16 units, so byteCount is 6; 0x00000003 means three 8-bit
    // characters in 3 bytes.
    uint32_t const header = static_cast<uint32_t>(in.readInt32());
    bool const wide = (header & 0x80000000u) != 0;
    uint64_t const count = header & 0x7FFFFFFFu;
    uint64_t const byteCount = wide ? 2 * count : count;
    // The position is compared with the length first, so the subtraction cannot go below zero. A
    // stream that cannot tell its length or position skips this check and meets a short id only in
    // readReqBytes.
    if (in.canGetLength() && in.canGetPosition() && in.getPosition() <= in.getLength() &&
        byteCount > in.getLength() - in.getPosition()) {
        throw base::core::EOSException();
    }
    // Comes after the length check, so an oversized id in a stream too short for it throws instead
    // of returning none. When none is returned the id's bytes are still unread. Past this point
    // the buffer takes at most 8192 bytes.
    if (count > ClapStateFile::MAX_ID_LENGTH) {
        return std::nullopt;
    }
    if (byteCount == 0) {
        return String();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(byteCount));
    in.readReqBytes(bytes.data(), static_cast<uint32_t>(byteCount));
    // 8-bit characters stand for themselves (Latin-1), so an id our writer would have
    // written in the wide form never matches its 8-bit spelling by accident.
    return String(bytes.data(), static_cast<int>(byteCount),
                  wide ? base::core::TextEncoding::getUTF16BE() : base::core::TextEncoding::getLatin1());
}

// The counterpart of readMagic and readPluginId, which have to be called in this same order.
void ClapStateFile::writeHeader(base::core::OutputStream& out, String const& pluginId)
{
    out.writeBytes(MAGIC, sizeof MAGIC);
    out.writeBinaryString(pluginId);
}

void ClapStateFile::write(base::core::OutputStream& out)
{
    if (!hasUsableState()) {
        throw IOException(String("Plug-in does not support saving its state"));
    }
    writeHeader(out, mPluginId);
    if (mLastPluginError != nullptr) {
        *mLastPluginError = String();
    }
    OutputContext context{&out};
    clap_ostream const stream{&context, streamWrite};
    // The plug-in calls streamWrite from inside save, so the context and stream on this stack
    // frame need to live only until save returns.
    bool const saved = mState->save(mPlugin, &stream);
    if (!saved || context.failed) {
        throwWithLastPluginError("Could not save plugin state");
    }
}

void ClapStateFile::read(base::core::InputStream& in)
{
    readMagic(in);
    std::optional<String> const id = readPluginId(in);
    // An id that was too long and an id of another plug-in end in the same error, before the
    // plug-in sees a single byte.
    if (!id || *id != mPluginId) {
        throw IOException(String("plugin ID do not match"));
    }
    // Placed after the header checks, so a foreign or damaged header is refused even when the
    // plug-in could not load the state anyway.
    if (!hasUsableState()) {
        return;
    }
    clap_istream const stream{&in, streamRead};
    if (!mState->load(mPlugin, &stream)) {
        throw IOException(String("could not load state"));
    }
    in.close();
}

void ClapStateFile::save(String const& nativePath)
{
    // Refused before a file is made, so that nothing is left behind.
    if (!hasUsableState()) {
        throw IOException(String("Plug-in does not support saving its state"));
    }
    // An exception from write or from the stream leaves the lambda before it answers true, and
    // that answer is what lets the new file take the target's place.
    replaceFile(nativePath, [this](std::string const& temporary) {
        base::core::SmartPtr<base::core::BufferedOutputStream> out = base::core::FileOutputStream::createBuffered(
            String(temporary), true, base::core::TextEncoding::getUTF8(), 4096);
        write(*out);
        // The order matters: flush hands the 4096-byte buffer to the file, sync then forces the
        // file to disk, and only after closing does the lambda report success. Syncing first would
        // leave the buffered tail out.
        out->flush();
        out->sync();
        out->close();
        return true;
    });
}

bool ClapStateFile::replaceFile(String const& nativePath, std::function<bool(std::string const& temporary)> const& write)
{
    return FileReplacement::replace(nativePath.getStdString(), write);
}

bool ClapStateFile::isStateFilePath(String const& nativePath)
{
    return nativePath.endsWith(String(PRESET_SUFFIX));
}

// For "/a/b.fxp\nLead" the location is "/a/b.fxp" and the key "Lead". Without a line feed, find
// yields npos and substr(0, npos) takes the whole text as location. Further line feeds stay in the
// key.
void ClapStateFile::splitPresetLocation(String const& nativePath, std::string& location, std::string& loadKey)
{
    std::string const text = nativePath.getStdString();
    size_t const lineFeed = text.find('\n');
    location = text.substr(0, lineFeed);
    loadKey = lineFeed == std::string::npos ? std::string() : text.substr(lineFeed + 1);
}

void ClapStateFile::loadPreset(String const& nativePath)
{
    // The suffix is tested on the whole text, load key included, so "x.clap-preset" followed by a
    // line feed and a key goes to the plug-in and not to readStateFile.
    if (isStateFilePath(nativePath)) {
        readStateFile(nativePath);
    } else {
        loadFromLocation(nativePath);
    }
}

void ClapStateFile::readStateFile(String const& nativePath)
{
    // A FIFO would block the main thread in open, a directory fails only at the first
    // read: both are refused before opening.
    std::string const path = nativePath.getStdString();
    struct stat status {};
    // A failed stat, for instance on a missing file, is not reported here; opening the file below
    // is left to fail with its own error. Since stat follows symbolic links, the check applies to
    // the file a link points to.
    if (stat(path.c_str(), &status) == 0) {
        FileReplacement::refuseIfNotRegularFile(path, status);
    }
    base::core::SmartPtr<base::core::FileInputStream> in =
        base::core::FileInputStream::create(nativePath, base::core::TextEncoding::getUTF8());
    read(*in);
}

void ClapStateFile::loadFromLocation(String const& nativePath)
{
    // Checked here and not in the constructor, because a plug-in without this extension can still
    // use state files.
    if (mPlugin == nullptr || mPresetLoad == nullptr || mPresetLoad->from_location == nullptr) {
        throw IOException(String("missing clap_preset_load implementation"));
    }
    std::string location;
    std::string loadKey;
    splitPresetLocation(nativePath, location, loadKey);
    // Both strings are locals, so their pointers hold only for the duration of the call. Without a
    // load key the plug-in receives an empty string, not null.
    if (!mPresetLoad->from_location(mPlugin, LOCATION_FILE, location.c_str(), loadKey.c_str())) {
        throwWithLastPluginError("clap preset load failed");
    }
}
