#pragma once

#include <cstdint>

#include "base/core/OutputStream.h"
#include "base/core/String.h"

namespace base::core {

// The writing end of one FIFO of a named pipe; little endian. Destroying the stream
// does not close the descriptor, only close() does.
// One writing thread at a time.
class NamedPipeOutputStream : public OutputStream {
public:
    NamedPipeOutputStream(TextEncoding const* encoding, int32_t fd, String const& pipeName, String const& fifoPath);
    ~NamedPipeOutputStream() override;

    // Writes everything or throws; a vanished reader gives the broken-pipe error
    // (SIGPIPE is ignored process-wide).
    void writeBytes(uint8_t const* data, uint32_t count) override;
    void close() override;

    int32_t getFd() const { return mFd; }

private:
    int32_t mFd;                // -1 once closed
    String mPipeName;
    String mFifoPath;
};

} // namespace base::core
