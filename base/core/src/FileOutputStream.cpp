/*
 * Writes a file through a POSIX descriptor, directly or behind a BufferedOutputStream that the
 * factories add. Both factories construct first and then open, so an open failure reaches the
 * caller as an IOException. This class holds no data back: when writeBytes() returns, the kernel
 * has taken all of it. After close(), writing, flushing and syncing throw.
 */
#include "base/core/FileOutputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

SmartPtr<OutputStream> FileOutputStream::create(String const& path, bool append, TextEncoding const* encoding,
                                                uint32_t bufferSize)
{
    SmartPtr<FileOutputStream> stream(new FileOutputStream(path, encoding));
    stream->open(append);
    // A size of 0 returns the bare file stream, so each write goes straight to the kernel.
    if (bufferSize > 0)
        return SmartPtr<OutputStream>(new BufferedOutputStream(stream.get(), bufferSize));
    return stream;
}

SmartPtr<BufferedOutputStream> FileOutputStream::createBuffered(String const& path, bool append,
                                                                TextEncoding const* encoding, uint32_t bufferSize)
{
    SmartPtr<FileOutputStream> stream(new FileOutputStream(path, encoding));
    stream->open(append);
    // The return type promises a buffered stream, so a size of 0 is raised to 1 where create()
    // would leave the buffer out.
    return SmartPtr<BufferedOutputStream>(new BufferedOutputStream(stream.get(), bufferSize > 0 ? bufferSize : 1));
}

FileOutputStream::FileOutputStream(String const& path, TextEncoding const* encoding)
    : OutputStream(encoding, EndianMode::BigEndian), mPath(path)
{
}

FileOutputStream::~FileOutputStream()
{
    // An exception leaving a destructor would end the program, so a failed close goes unreported
    // here. Callers who need to know must call close() themselves first.
    try {
        close();
    } catch (IOException const&) {
    }
}

void FileOutputStream::checkOpen() const
{
    if (mFd < 0)
        throw IOException("File output is no longer open");
}

void FileOutputStream::open(bool append)
{
    std::string const nativePath = mPath.getStdString();
    // O_APPEND places each write at the current end of the file, while O_TRUNC drops the old
    // content on opening.
    int const flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    int const fd = ::open(nativePath.c_str(), flags, 0644);
    if (fd < 0) {
        String const error = getSystemError();
        throw IOException(
            StringBuilder("Could not open file \"").append(mPath).append("\" for writing: ").append(error).toString());
    }
    mFd = fd;
}

void FileOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    checkOpen();
    // write() may take only part of the data: if 60 of 100 bytes go out, the next round starts 60
    // bytes further on with 40 left.
    while (count > 0) {
        ssize_t const written = ::write(mFd, data, count);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            String const error = getSystemError();
            throw IOException(
                StringBuilder("Error writing to file \"").append(mPath).append("\": ").append(error).toString());
        }
        data += written;
        count -= static_cast<uint32_t>(written);
    }
}

void FileOutputStream::writeByte(uint8_t value)
{
    writeBytes(&value, 1);
}

// With no buffer in this class there is nothing to push out; sync() is the call that asks the
// kernel to put the data on the device.
void FileOutputStream::flush()
{
    checkOpen();
}

void FileOutputStream::sync()
{
    checkOpen();
    if (::fsync(mFd) != 0)
        throw IOException(StringBuilder("Error flushing file output: ").append(getSystemError()).toString());
}

void FileOutputStream::close()
{
    if (mFd < 0)
        return;
    int const fd = mFd;
    // Cleared first, so that even after a failed close the destructor does not try again.
    mFd = -1;
    if (::close(fd) != 0)
        throw IOException(StringBuilder("Error closing file: ").append(getSystemError()).toString());
}

} // namespace base::core
