/*
 * Moves VST3 preset images between a plug-in's component and controller and either a file or a
 * byte stream, and hands raw state files to a controller. Both load paths check the chunk list
 * before the SDK's loader runs, so a list pointing outside the image never reaches it. A file save
 * writes to a temporary that FileReplacement supplies, while the stream variants hold the whole
 * image in memory. The instance methods share one class id, component and controller; the static
 * ones work on paths and buffers alone.
 */
#include "vst3/Vst3PresetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/plugins/FileReplacement.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"
#include "vst3/FileStreamWithCloseMethod.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;
using Steinberg::IPtr;
using Steinberg::MemoryStream;
using Steinberg::Vst::PresetFile;

namespace {

constexpr int32_t ERROR_BUFFER_UNITS = 128;

// The error number comes in by value, so allocations made while the text is built cannot change
// what is reported.
String withErrno(char const* before, String const& path, char const* after, int error)
{
    return String(StringBuilder(before).append(path).append(after).append(error));
}

// A FIFO would block the main thread in fopen: refused before opening. A missing path is
// left to the open, which names it.
void refuseIfNotRegular(String const& path)
{
    std::string const native = path.getStdString();
    struct stat status {};
    // stat follows links, so a link to a regular file passes.
    if (stat(native.c_str(), &status) == 0) {
        FileReplacement::refuseIfNotRegularFile(native, status);
    }
}

// Whether every chunk the list names lies inside the stream. The SDK reads a chunk
// wherever its entry points: a negative or overflowing offset would make it read outside
// the image.
bool chunksInside(Steinberg::IBStream* stream)
{
    PresetFile file(stream);
    Steinberg::int64 end = 0;
    if (!file.readChunkList() || stream->seek(0, Steinberg::IBStream::kIBSeekEnd, &end) != Steinberg::kResultOk) {
        return false;
    }
    for (Steinberg::int32 i = 0; i < file.getEntryCount(); ++i) {
        PresetFile::Entry const& entry = file.at(i);
        // The size is compared with the room left after the offset, because offset plus size could
        // overflow. With end 100, an entry at 90 of size 20 fails since 20 > 10, while one at 100
        // of size 0 passes. Testing offset > end first keeps the subtraction from going negative.
        if (entry.offset < 0 || entry.size < 0 || entry.offset > end || entry.size > end - entry.offset) {
            return false;
        }
    }
    return true;
}

// Closes and releases the stream; a failing close throws after the release.
void closeStream(FileStreamWithCloseMethod* stream)
{
    // owned() takes over the reference that new created without adding one, so leaving this
    // function by return or by exception releases the stream.
    IPtr<FileStreamWithCloseMethod> const owned = Steinberg::owned(stream);
    owned->close();
}

} // namespace

// The pointers are kept without taking a reference: component and controller must outlive this
// object.
Vst3PresetFile::Vst3PresetFile(Steinberg::FUID const& classId, Steinberg::Vst::IComponent* component,
                               Steinberg::Vst::IEditController* controller)
    : mClassId(classId), mComponent(component), mController(controller)
{
}

void Vst3PresetFile::save(String const& path) const
{
    // Tested before the replacement starts, so a save that cannot succeed never gets as far as a
    // temporary.
    if (mComponent == nullptr) {
        throw IOException(String(StringBuilder("Error saving VST3 preset: ").append(path)));
    }
    FileReplacement::replace(path.getStdString(), [&](std::string const& temporary) {
        FILE* const file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) {
            throw IOException(withErrno("Could not open ", path, " for writing: errno = ", errno));
        }
        auto* const stream = new FileStreamWithCloseMethod(file, String(temporary));
        // The null buffer and -1 mean that no XML meta info is written.
        bool const saved = PresetFile::savePreset(stream, mClassId, mComponent, mController, nullptr, -1);
        // Pushes out what stdio still buffers, so a full disk is noticed here, while its errno can
        // still be reported.
        if (saved && std::fflush(file) != 0) {
            // Taken before the close, which may overwrite errno.
            int const error = errno;
            closeStream(stream);
            throw IOException(withErrno("Could not write ", path, ": errno = ", error));
        }
        // Closed before the result is looked at, so both outcomes release the stream. If the close
        // throws, its error is the one reported.
        closeStream(stream);
        if (!saved) {
            throw IOException(String(StringBuilder("Error saving VST3 preset: ").append(path)));
        }
        return true;
    });
}

bool Vst3PresetFile::load(String const& path) const
{
    if (mComponent == nullptr) {
        return false;
    }
    refuseIfNotRegular(path);
    FILE* const file = std::fopen(path.getStdString().c_str(), "rb");
    if (file == nullptr) {
        throw IOException(withErrno("Could not open ", path, " for reading: errno = ", errno));
    }
    auto* const stream = new FileStreamWithCloseMethod(file, path);
    // The result is held back until the stream is closed, so a refused preset releases the file
    // too.
    bool const loaded =
        chunksInside(stream) && PresetFile::loadPreset(stream, mClassId, mComponent, mController, nullptr);
    closeStream(stream);
    return loaded;
}

void Vst3PresetFile::saveState(base::core::OutputStream& out) const
{
    // The image is completed in memory first, so a failing save writes nothing to the output.
    IPtr<MemoryStream> const stream = Steinberg::owned(new MemoryStream());
    if (mComponent == nullptr || !PresetFile::savePreset(stream, mClassId, mComponent, mController, nullptr, -1)) {
        throw IOException(String("Error saving VST3 state"));
    }
    Steinberg::TSize const size = stream->getSize();
    // writeBytes takes a 32-bit count: a size of 4294967296 would be cast to 0 and lose the state
    // without an error.
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX) {
        throw IOException(String("Error saving VST3 state"));
    }
    out.writeBytes(reinterpret_cast<uint8_t const*>(stream->getData()), static_cast<uint32_t>(size));
}

void Vst3PresetFile::loadState(base::core::InputStream& in) const
{
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream collected(&bytes);
    uint8_t buffer[1024];
    // Ends when readBytes answers 0; short reads are fine because only count bytes are appended.
    for (uint32_t count; (count = in.readBytes(buffer, sizeof buffer)) != 0;) {
        collected.writeBytes(buffer, count);
    }
    // Tested only after the input is drained, so the chunk is consumed even when there is nothing
    // to load it into.
    if (mComponent == nullptr) {
        return;
    }
    // Not owned: the stream reads the vector in place.
    IPtr<MemoryStream> const stream =
        Steinberg::owned(new MemoryStream(bytes.data(), static_cast<Steinberg::TSize>(bytes.size())));
    if (chunksInside(stream)) {
        PresetFile::loadPreset(stream, mClassId, mComponent, mController, nullptr);
    }
}

bool Vst3PresetFile::isPresetFilePath(String const& path)
{
    return path.endsWith(String(PRESET_SUFFIX));
}

bool Vst3PresetFile::splitContainerPath(String const& path, String& container, String& name)
{
    std::u16string const text = path.getUTF16LEString();
    size_t const lineFeed = text.find(u'\n');
    // Positions count UTF-16 units. For "a.vstpreset\nLead" the line feed is at 11 of 16 units,
    // giving a container of 11 and a name of 16 - 11 - 1 = 4. Further line feeds stay in the name.
    // On false, both outputs are left untouched.
    if (lineFeed == std::u16string::npos || lineFeed == 0 || lineFeed + 1 == text.size()) {
        return false;
    }
    container = String(reinterpret_cast<unsigned short const*>(text.data()), static_cast<int>(lineFeed));
    name = String(reinterpret_cast<unsigned short const*>(text.data() + lineFeed + 1),
                  static_cast<int>(text.size() - lineFeed - 1));
    return true;
}

std::vector<uint8_t> Vst3PresetFile::readRawFile(String const& path)
{
    std::string const native = path.getStdString();
    refuseIfNotRegular(path);
    // The path may have changed since the check above. O_NONBLOCK makes opening a FIFO return at
    // once instead of waiting for a writer, and the check on the open descriptor then refuses it.
    int const fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw IOException(withErrno("Could not open ", path, " for reading: errno = ", errno));
    }
    try {
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            throw IOException(withErrno("Could not read ", path, ": errno = ", errno));
        }
        FileReplacement::refuseIfNotRegularFile(native, status);
        // A file of exactly 536870912 bytes still passes.
        if (status.st_size > MAX_RAW_STATE_SIZE) {
            throw IOException(String(StringBuilder("Preset file is too large: ").append(path)));
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
        size_t done = 0;
        // A read may deliver less than asked, so the loop goes on until the size seen by fstat is
        // filled. An empty file skips it and gives an empty vector; bytes appended meanwhile are
        // not read.
        while (done < bytes.size()) {
            ssize_t const count = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throw IOException(withErrno("Could not read ", path, ": errno = ", errno));
            }
            // End of file before the expected size: the file shrank, and the rest of the vector
            // would be zeros, not state.
            if (count == 0) {
                throw IOException(String(StringBuilder("Preset file changed while reading: ").append(path)));
            }
            done += static_cast<size_t>(count);
        }
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        // Everything thrown after the open comes through here, a failed allocation included, so
        // the descriptor does not leak.
        throw;
    }
}

void Vst3PresetFile::setRawState(String const& path, Steinberg::Vst::IEditController* controller)
{
    // Read before the controller is tested, so an unreadable file is reported as such even without
    // a controller.
    std::vector<uint8_t> bytes = readRawFile(path);
    IPtr<MemoryStream> const stream =
        Steinberg::owned(new MemoryStream(bytes.data(), static_cast<Steinberg::TSize>(bytes.size())));
    if (controller == nullptr || controller->setState(stream) != Steinberg::kResultOk) {
        throw IOException(String("Error setting state from contents of preset file"));
    }
}

String Vst3PresetFile::getErrorText(Steinberg::Vst::TChar const* buffer)
{
    int32_t length = 0;
    // The bound is tested first, so a buffer with no zero gives 128 units and the unit after them
    // is never read.
    while (length < ERROR_BUFFER_UNITS && buffer[length] != 0) {
        ++length;
    }
    try {
        return String(reinterpret_cast<unsigned short const*>(buffer), length);
    } catch (base::core::Exception const&) {
        return String();
    }
}
