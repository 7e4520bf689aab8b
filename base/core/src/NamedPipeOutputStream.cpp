#include "base/core/NamedPipeOutputStream.h"

#include <unistd.h>

#include <cerrno>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

NamedPipeOutputStream::NamedPipeOutputStream(TextEncoding const* encoding, int32_t fd, String const& pipeName, String const& fifoPath)
    : OutputStream(encoding, EndianMode::LittleEndian), mFd(fd), mPipeName(pipeName), mFifoPath(fifoPath)
{
}

NamedPipeOutputStream::~NamedPipeOutputStream()
{
    // A close whose final flush failed never reached this stream; the descriptor
    // would leak with every broken connection otherwise.
    if (mFd != -1) {
        ::close(mFd);
    }
}

void NamedPipeOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    while (count > 0) {
        if (mFd == -1) {
            throw IOException("Output pipe has been closed");
        }
        ssize_t written = ::write(mFd, data, count);
        if (written < 0 && errno == EINTR) {
            continue; // a signal handled without SA_RESTART; the pipe is still there
        }
        if (written < 0) {
            throw IOException(StringBuilder("Error writing to named pipe: ").append(getSystemError()).toString());
        }
        data += written;
        count -= static_cast<uint32_t>(written);
    }
}

void NamedPipeOutputStream::close()
{
    if (mFd == -1) {
        return;
    }
    int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0) {
        throw IOException(StringBuilder("Could not close named pipe: ").append(getSystemError()).toString());
    }
}

} // namespace base::core
