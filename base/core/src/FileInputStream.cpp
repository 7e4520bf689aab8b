/*
 * Reads a file through a POSIX descriptor that create() opens right after construction. The
 * descriptor's own file offset is the only position kept, and reads, skips, seeks and queries all
 * share it. A negative mFd means closed, which checkOpen() turns into an exception. Closing twice
 * is harmless, and a failed close is logged, not thrown, because the destructor closes too.
 */
#include "base/core/FileInputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

SmartPtr<FileInputStream> FileInputStream::create(String const& path, TextEncoding const* encoding)
{
    SmartPtr<FileInputStream> stream(new FileInputStream(path, encoding));
    stream->open();
    return stream;
}

FileInputStream::FileInputStream(String const& path, TextEncoding const* encoding)
    : AbstractInputStream(encoding, EndianMode::BigEndian), mPath(path)
{
}

FileInputStream::~FileInputStream()
{
    close();
}

void FileInputStream::throwFileError(char const* prefix, char const* separator) const
{
    // Fetched before the message is built, since the allocations in between could overwrite errno.
    String const error = getSystemError();
    throw IOException(StringBuilder().append(prefix).append("\"").append(mPath).append("\"").append(separator).append(
                          error).toString());
}

void FileInputStream::checkOpen() const
{
    if (mFd < 0)
        throw IOException("File is not open");
}

void FileInputStream::open()
{
    std::string const nativePath = mPath.getStdString();
    int const fd = ::open(nativePath.c_str(), O_RDONLY);
    if (fd < 0)
        throwFileError("Could not open file ", ":");
    mFd = fd;
}

// May deliver fewer bytes than asked for; 0 for a non-zero count means the end of the file. A zero
// count returns before the open check, so it succeeds even on a closed stream.
uint32_t FileInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    if (count == 0)
        return 0;
    checkOpen();
    ssize_t const got = ::read(mFd, buffer, count);
    if (got < 0)
        throwFileError("Could not read from file ", ":");
    return static_cast<uint32_t>(got);
}

void FileInputStream::skipBytes(uint32_t count)
{
    checkOpen();
    if (count == 0)
        return;
    // lseek() accepts an offset past the end of a regular file, so skipping too far is not
    // reported here; the next read returns 0.
    if (::lseek(mFd, static_cast<off_t>(count), SEEK_CUR) < 0)
        throwFileError("Could not skip bytes ", ":");
}

uint32_t FileInputStream::getPosition() const
{
    checkOpen();
    off_t const position = ::lseek(mFd, 0, SEEK_CUR);
    if (position < 0)
        throwFileError("Could not get current position in file ", ":");
    return static_cast<uint32_t>(position);
}

// Measures by moving the shared offset: at position 10 of a 100-byte file it goes to 100, back to
// 10, and returns 100. If the way back fails, the offset stays at the end.
uint32_t FileInputStream::getLength() const
{
    checkOpen();
    off_t const position = ::lseek(mFd, 0, SEEK_CUR);
    if (position < 0)
        throwFileError("Could not get current position in file ", ":");
    off_t const end = ::lseek(mFd, 0, SEEK_END);
    if (end < 0)
        throwFileError("Could not seek to end of file ", ":");
    if (::lseek(mFd, position, SEEK_SET) < 0)
        throwFileError("Could not seek back to position in file ", ":");
    return static_cast<uint32_t>(end);
}

void FileInputStream::seek(uint32_t position)
{
    checkOpen();
    if (::lseek(mFd, static_cast<off_t>(position), SEEK_SET) < 0)
        throwFileError("Could not seek to position in file ", ":");
}

void FileInputStream::close()
{
    if (mFd < 0)
        return;
    int const fd = mFd;
    // Cleared before ::close(), so the number is never closed twice, even after a failure; by then
    // it could belong to another file.
    mFd = -1;
    if (::close(fd) != 0)
        log(String::EMPTY, LogSeverity::Error, StringBuilder("FileInputStream::close(): ").append(getSystemError()).toString());
}

} // namespace base::core
