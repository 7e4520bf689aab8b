#include "base/core/NamedPipeInputStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <immintrin.h>

#include <cerrno>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

NamedPipeInputStream::NamedPipeInputStream(TextEncoding const* encoding, int32_t fd, String const& pipeName, String const& fifoPath)
    : AbstractInputStream(encoding, EndianMode::LittleEndian)
    , mFd(fd)
    , mPipeName(pipeName)
    , mFifoPath(fifoPath)
    , mOpen(true)
    , mSpinLock(0)
    , mClosing(false)
    , mWakeFd(eventfd(0, EFD_CLOEXEC))
{
}

NamedPipeInputStream::~NamedPipeInputStream()
{
    if (mOpen && mFd != -1) {
        ::close(mFd);
    }
    if (mWakeFd != -1) {
        ::close(mWakeFd);
    }
}

void NamedPipeInputStream::lock()
{
    while (true) {
        uint8_t expected = 0;
        if (mSpinLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            return;
        }
        _mm_pause();
    }
}

void NamedPipeInputStream::unlock()
{
    mSpinLock.store(0, std::memory_order_release);
}

uint32_t NamedPipeInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    lock();
    bool open = mOpen;
    bool closing = mClosing;
    int fd = mFd;
    unlock();
    if (!open || fd == -1) {
        throw IOException("Input pipe has been closed");
    }
    if (count == 0) {
        return 0;
    }
    ssize_t result = 0;
    int error = 0;
    if (!closing) {
        // A read blocked on a FIFO is not woken when another thread closes or replaces
        // the descriptor, so the wait happens in poll, which close() can interrupt.
        bool readable = mWakeFd == -1;
        while (!readable) {
            pollfd waits[2] = {{fd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
            int ready = poll(waits, 2, -1);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (ready > 0 && waits[1].revents != 0) {
                closing = true;
                break;
            }
            readable = ready > 0;
        }
        if (!closing) {
            result = ::read(fd, buffer, count);
            if (result > 0) {
                return static_cast<uint32_t>(result);
            }
            error = errno;
        }
    }
    lock();
    if (mOpen) {
        mOpen = false;
        ::close(mFd);
    }
    unlock();
    if (closing || result == 0) {
        return 0;
    }
    StringBuilder message("Error reading from named pipe ");
    message.append(mPipeName).append(": ").append(getSystemError(error));
    throw IOException(message.toString());
}

void NamedPipeInputStream::close()
{
    lock();
    if (mOpen && !mClosing) {
        mClosing = true;
        if (mWakeFd != -1) {
            uint64_t one = 1;
            ssize_t ignored = ::write(mWakeFd, &one, sizeof(one));
            (void)ignored;
        } else {
            // Without a wake descriptor a blocked read cannot be interrupted; at least
            // every later read sees end of file on /dev/null.
            int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (nullFd >= 0) {
                dup3(nullFd, mFd, O_CLOEXEC);
                ::close(nullFd);
            } else {
                mOpen = false;
                usleep(20000);
                ::close(mFd);
            }
        }
    }
    unlock();
}

} // namespace base::core
