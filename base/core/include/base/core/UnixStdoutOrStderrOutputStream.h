#pragma once

#include "base/core/OutputStream.h"

namespace base::core {

// Writes to descriptor 1 or 2. A failed write (other than EINTR or EAGAIN, which are
// repeated) drops the rest of the bytes silently: console output never fails.
class UnixStdoutOrStderrOutputStream : public OutputStream {
public:
    explicit UnixStdoutOrStderrOutputStream(int32_t fd);

    using OutputStream::writeBytes;
    void writeBytes(uint8_t const* data, uint32_t count) override;

private:
    int32_t mFd; // 1 or 2
};

} // namespace base::core
