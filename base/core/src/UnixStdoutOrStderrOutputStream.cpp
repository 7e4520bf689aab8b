/*
 * Sends bytes straight to a file descriptor, looping because write may accept only part of them.
 * EINTR and EAGAIN are retried at once; another error ends the call with the rest unwritten.
 */
#include "base/core/UnixStdoutOrStderrOutputStream.h"

#include <unistd.h>

#include <cerrno>

namespace base::core {

UnixStdoutOrStderrOutputStream::UnixStdoutOrStderrOutputStream(int32_t fd)
    : OutputStream(TextEncoding::getUTF8(), EndianMode::BigEndian), mFd(fd)
{
}

void UnixStdoutOrStderrOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    while (count > 0) {
        ssize_t const written = ::write(mFd, data, count);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        data += written;
        count -= static_cast<uint32_t>(written);
    }
}

} // namespace base::core
