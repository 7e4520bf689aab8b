#pragma once

#include "base/core/OutputStream.h"

namespace base::core {

// Writes into a caller-owned memory region of fixed capacity, big endian. A write
// that does not fit is refused whole. One thread at a time.
class MemoryOutputStream : public OutputStream {
public:
    MemoryOutputStream(void* start, uint32_t capacity, TextEncoding const* encoding = nullptr);

    void writeByte(uint8_t value) override;
    using OutputStream::writeBytes;
    void writeBytes(uint8_t const* data, uint32_t count) override;

    // The number of bytes written.
    uint32_t getPosition() const { return mPosition; }

private:
    uint8_t* mStart; // not owned
    uint32_t mCapacity;
    uint32_t mPosition = 0;
};

} // namespace base::core
