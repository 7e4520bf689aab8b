#pragma once

#include <string>

#include "base/core/OutputStream.h"

namespace base::core {

// Appends to a caller-owned standard string (UTF-8, big endian). One thread at a time.
class StdStringOutputStream : public OutputStream {
public:
    explicit StdStringOutputStream(std::string* target);

    using OutputStream::writeBytes;
    void writeBytes(uint8_t const* data, uint32_t count) override;

private:
    std::string* mTarget; // not owned
};

} // namespace base::core
