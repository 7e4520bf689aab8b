#pragma once

#include <memory>

#include "base/core/AbstractInputStream.h"
#include "base/core/SmartPtr.h"

namespace base::core {

// Reads an inner stream through a fixed buffer: small reads are served from the
// buffer, reads larger than the buffer go straight to the inner stream. Always knows
// its position (inner position at construction, when it has one, plus bytes taken).
// One thread at a time.
class BufferedInputStream : public AbstractInputStream {
public:
    // Takes the inner stream's encoding and byte order.
    BufferedInputStream(InputStream* inner, uint32_t bufferSize);
    ~BufferedInputStream() override = default;

    // Returns buffered bytes without touching the inner stream, even fewer than asked.
    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;
    void skipBytes(uint32_t count) override;
    uint32_t numBytesAvailable() const override;
    bool canGetPosition() const override { return true; }
    uint32_t getPosition() const override { return mBufferStart + mReadIndex; }
    bool canGetLength() const override { return mInner->canGetLength(); }
    uint32_t getLength() const override { return mInner->getLength(); }
    bool canSeek() const override { return mInner->canSeek(); }
    // Within the buffered bytes only the read index moves.
    void seek(uint32_t position) override;
    // Closes the inner stream; the buffer stays until destruction.
    void close() override { mInner->close(); }

    InputStream* getInner() const { return mInner.get(); }

private:
    void emptyBuffer();

    SmartPtr<InputStream> mInner;
    uint32_t mBufferStart = 0; // inner position of the buffer's first byte
    std::unique_ptr<uint8_t[]> mBuffer;
    uint32_t mBufferSize;
    uint32_t mReadIndex = 0; // mReadIndex <= mFillCount <= mBufferSize
    uint32_t mFillCount = 0;
};

} // namespace base::core
