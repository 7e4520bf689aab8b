#pragma once

#include "base/core/AbstractInputStream.h"

namespace base::core {

// Reads a caller-owned memory region, which must outlive the stream. One thread at
// a time.
class MemoryInputStream : public AbstractInputStream {
public:
    MemoryInputStream(void const* start, uint32_t length, TextEncoding const* encoding = nullptr,
                      EndianMode endianMode = EndianMode::BigEndian);

    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;
    // Refuses to move past the end; the position then stays.
    void skipBytes(uint32_t count) override;
    uint32_t numBytesAvailable() const override { return mLength - mPosition; }
    bool canGetPosition() const override { return true; }
    uint32_t getPosition() const override { return mPosition; }
    bool canGetLength() const override { return true; }
    uint32_t getLength() const override { return mLength; }
    bool canSeek() const override { return true; }
    void seek(uint32_t position) override;

private:
    uint8_t const* mStart; // not owned
    uint32_t mLength;
    uint32_t mPosition = 0;
};

} // namespace base::core
