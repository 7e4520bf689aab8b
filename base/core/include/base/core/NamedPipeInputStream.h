#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/AbstractInputStream.h"
#include "base/core/String.h"

namespace base::core {

// The reading end of one FIFO of a named pipe; little endian.
// One reading thread; close() may come from any other thread: it wakes a read in
// progress, which then reports end of file and releases the descriptor on the reading
// thread, so the number is never reused under a running read.
class NamedPipeInputStream : public AbstractInputStream {
public:
    NamedPipeInputStream(TextEncoding const* encoding, int32_t fd, String const& pipeName, String const& fifoPath);
    ~NamedPipeInputStream() override;

    // Returns 0 once when the writer has closed its end; later reads throw.
    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;
    void close() override;
    // True when the writing side has gone (no process holds the FIFO open for
    // writing), also with data still unread, or when the stream has ended. Does not
    // block; any thread.
    bool isWriterGone();
    // Waits up to timeoutMs for the writing side to go; true once it has. Data still
    // unread does not end the wait. Any thread; the reader may go on meanwhile.
    bool waitForWriterGone(int32_t timeoutMs);

private:
    void lock();
    void unlock();

    int32_t mFd;
    String mPipeName;
    String mFifoPath;
    bool mOpen;                         // guarded by mSpinLock
    std::atomic<uint8_t> mSpinLock;     // guards mFd, mOpen and mClosing
    bool mClosing;                      // close() was called; the next read ends the stream
};

} // namespace base::core
