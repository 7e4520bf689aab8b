#pragma once

#include <memory>

#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"

namespace base::core {

// Gathers small writes into a fixed buffer in front of an inner stream; a write of at
// least a buffer's size into an empty buffer goes straight through. Destruction
// drops what is still buffered: flush or close first. Counts every byte it takes,
// which gives callers the offset of what they write next. One thread at a time.
class BufferedOutputStream : public OutputStream {
public:
    // Takes the inner stream's encoding and byte order.
    BufferedOutputStream(OutputStream* inner, uint32_t bufferSize);
    ~BufferedOutputStream() override = default;

    using OutputStream::writeBytes;
    // When the inner write of the full buffer fails, the buffer keeps its bytes (a
    // later flush tries them again) and the rest of this call's bytes are not taken.
    void writeBytes(uint8_t const* data, uint32_t count) override;
    void flush() override;
    void sync() override;
    void close() override;

    // Bytes taken by writeBytes since construction, buffered ones included.
    uint64_t getNumBytesWritten() const { return mNumBytesWritten; }
    uint32_t getNumBytesBuffered() const { return mUsed; }
    uint32_t getBufferSize() const { return mBufferSize; }
    OutputStream* getInner() const { return mInner.get(); }

private:
    SmartPtr<OutputStream> mInner;
    std::unique_ptr<uint8_t[]> mBuffer;
    uint32_t mUsed = 0;
    uint32_t mBufferSize;
    uint64_t mNumBytesWritten = 0;
};

} // namespace base::core
