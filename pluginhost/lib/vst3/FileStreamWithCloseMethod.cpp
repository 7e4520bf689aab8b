/*
 * Wraps an open C file handle as a VST3 stream. Reads and writes share one loop that keeps calling
 * the standard library until the full count has moved, while seek and tell use 64-bit file
 * positions. All of them depend on mFile: close sets it to null, after which they answer
 * kResultFalse. The destructor closes the file only if close has not already done so.
 */
#include "vst3/FileStreamWithCloseMethod.h"

#include <cerrno>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;

FileStreamWithCloseMethod::FileStreamWithCloseMethod(FILE* file, base::core::String const& path)
    : mFile(file), mPath(path)
{
}

FileStreamWithCloseMethod::~FileStreamWithCloseMethod()
{
    // A file still open here is closed with the result of fclose dropped; only close can report a
    // failure.
    if (mFile != nullptr) {
        std::fclose(mFile);
    }
}

namespace {

// Moves `count` bytes in chunks until all are there or a chunk moves nothing; `move`
// is the standard library's fread or fwrite.
template <class Buffer, class Move>
tresult transferAll(FILE* file, Buffer* buffer, int32 count, int32* done, Move&& move)
{
    if (file == nullptr) {
        return Steinberg::kResultFalse;
    }
    // Tested before the buffer, so a count of zero or less succeeds even with a null buffer.
    if (count < 1) {
        return Steinberg::kResultOk;
    }
    if (buffer == nullptr) {
        return Steinberg::kInvalidArgument;
    }
    int32 total = 0;
    while (total < count) {
        // An item size of 1 makes the result a byte count. If 10 bytes are wanted and 6 move, the
        // next call asks for 4 at buffer + 6.
        size_t const moved = move(buffer + total, 1, static_cast<size_t>(count - total), file);
        // End of file and an I/O error both end up here; the caller cannot tell them apart by the
        // result.
        if (moved == 0) {
            return Steinberg::kResultFalse;
        }
        total += static_cast<int32>(moved);
        if (done != nullptr) {
            *done = total;
        }
    }
    return Steinberg::kResultOk;
}

} // namespace

tresult PLUGIN_API FileStreamWithCloseMethod::read(void* buffer, int32 count, int32* done)
{
    return transferAll(mFile, static_cast<char*>(buffer), count, done,
                       [](char* at, size_t size, size_t n, FILE* file) { return std::fread(at, size, n, file); });
}

tresult PLUGIN_API FileStreamWithCloseMethod::write(void* buffer, int32 count, int32* done)
{
    return transferAll(mFile, static_cast<char const*>(buffer), count, done,
                       [](char const* at, size_t size, size_t n, FILE* file) { return std::fwrite(at, size, n, file); });
}

tresult PLUGIN_API FileStreamWithCloseMethod::seek(int64 position, int32 mode, int64* result)
{
    if (mFile == nullptr) {
        return Steinberg::kResultFalse;
    }
    // The stream's modes set, current and end are the standard library's numbers; any
    // other number would reach fseek as an unknown whence.
    if (mode < Steinberg::IBStream::kIBSeekSet || mode > Steinberg::IBStream::kIBSeekEnd) {
        return Steinberg::kInvalidArgument;
    }
    static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
    if (fseeko64(mFile, position, mode) != 0) {
        return Steinberg::kResultFalse;
    }
    if (result != nullptr) {
        *result = ftello64(mFile);
    }
    return Steinberg::kResultOk;
}

tresult PLUGIN_API FileStreamWithCloseMethod::tell(int64* position)
{
    if (mFile == nullptr) {
        return Steinberg::kResultFalse;
    }
    if (position == nullptr) {
        return Steinberg::kInvalidArgument;
    }
    *position = ftello64(mFile);
    return Steinberg::kResultOk;
}

void FileStreamWithCloseMethod::close()
{
    if (mFile == nullptr) {
        return;
    }
    FILE* const file = mFile;
    // Cleared before fclose, because the handle is invalid afterwards even on failure; the
    // destructor then cannot close it a second time when this method throws.
    mFile = nullptr;
    if (std::fclose(file) != 0) {
        // Saved before the message is built, since that work could change errno.
        int const error = errno;
        throw base::core::IOException(base::core::String(
            base::core::StringBuilder("Could not close ").append(mPath).append(": errno = ").append(error)));
    }
}
