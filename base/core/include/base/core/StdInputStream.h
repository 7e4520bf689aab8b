#pragma once

#include <istream>

#include "base/core/AbstractInputStream.h"

namespace base::core {

// Reads a standard library input stream: what it can deliver without blocking,
// else one blocking read. UTF-8, big endian. One thread at a time.
class StdInputStream : public AbstractInputStream {
public:
    StdInputStream(std::istream* source, bool ownsSource);
    ~StdInputStream() override;

    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;

private:
    std::istream* mSource;
    bool mOwnsSource;
};

} // namespace base::core
