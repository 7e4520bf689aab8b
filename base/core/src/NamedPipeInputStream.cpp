#include "base/core/NamedPipeInputStream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <immintrin.h>

#include <cerrno>
#include <string>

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
{
}

NamedPipeInputStream::~NamedPipeInputStream()
{
    if (mOpen && mFd != -1) {
        ::close(mFd);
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
        // A signal whose handler was installed without SA_RESTART (a plug-in's, say)
        // interrupts a blocked read; the connection is still there, so read again.
        for (;;) {
            result = ::read(fd, buffer, count);
            error = errno;
            if (result >= 0 || error != EINTR) {
                break;
            }
            lock();
            closing = mClosing;
            unlock();
            if (closing) {
                break;
            }
        }
        // Whatever a read returns after close() was called is the wake-up byte or data
        // nobody wants any more.
        lock();
        closing = mClosing;
        unlock();
        if (result > 0 && !closing) {
            return static_cast<uint32_t>(result);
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
        // A read blocked on a FIFO is not woken when another thread closes or replaces
        // the descriptor. Writing one byte into our own FIFO through a second, private
        // write end does wake it, and the reader drops the byte once it sees the flag.
        // The lock keeps the reader from releasing the descriptor number meanwhile.
        std::string self = "/proc/self/fd/" + std::to_string(mFd);
        int wakeFd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (wakeFd >= 0) {
            uint8_t wake = 0;
            ssize_t ignored = ::write(wakeFd, &wake, 1);
            (void)ignored;
            ::close(wakeFd);
        } else {
            // No way to wake a blocked read; at least every later read sees end of file.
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

bool NamedPipeInputStream::isWriterGone()
{
    return waitForWriterGone(0);
}

bool NamedPipeInputStream::waitForWriterGone(int32_t timeoutMs)
{
    // A copy of the descriptor to wait on outside the lock: the reader may release its
    // own number meanwhile, the FIFO stays open through the copy.
    lock();
    int const fd = mOpen && mFd != -1 ? ::fcntl(mFd, F_DUPFD_CLOEXEC, 0) : -1;
    bool const ended = !mOpen || mFd == -1;
    unlock();
    if (ended) {
        return true;
    }
    if (fd < 0) {
        return false;
    }
    // No events asked for: only the writers' end (POLLHUP) or an error wakes the wait,
    // not data that is waiting to be read.
    pollfd entry{fd, 0, 0};
    int result;
    do {
        result = poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    return result == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

} // namespace base::core
