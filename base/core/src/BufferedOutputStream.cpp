/*
 * Gathers small writes into full blocks for an inner stream. A write that finds the buffer empty
 * and is at least as large bypasses it. Bytes still held go out through flush, which sync and
 * close both run first.
 */
#include "base/core/BufferedOutputStream.h"

#include <cstring>

namespace base::core {

BufferedOutputStream::BufferedOutputStream(OutputStream* inner, uint32_t bufferSize)
    : OutputStream(inner->getTextEncoding(), inner->getEndianMode()),
      mInner(inner),
      mBuffer(new uint8_t[bufferSize]),
      mBufferSize(bufferSize)
{
}

void BufferedOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    uint32_t const free = mBufferSize - mUsed;
    if (count < free) {
        std::memcpy(mBuffer.get() + mUsed, data, count);
        mUsed += count;
        mNumBytesWritten += count;
        return;
    }
    if (mUsed == 0) {
        mInner->writeBytes(data, count);
        mNumBytesWritten += count;
        return;
    }
    // With size 8 and 5 used, 12 bytes split into 3 that complete the block and 9 written
    // directly.
    std::memcpy(mBuffer.get() + mUsed, data, free);
    mUsed = mBufferSize;
    mNumBytesWritten += free;
    mInner->writeBytes(mBuffer.get(), mBufferSize);
    // Cleared only after the write, so if the inner stream throws, the block stays buffered.
    mUsed = 0;
    uint32_t const rest = count - free;
    if (rest == 0)
        return;
    if (rest < mBufferSize) {
        std::memcpy(mBuffer.get(), data + free, rest);
        mUsed = rest;
    } else {
        mInner->writeBytes(data + free, rest);
    }
    mNumBytesWritten += rest;
}

void BufferedOutputStream::flush()
{
    if (mUsed > 0) {
        mInner->writeBytes(mBuffer.get(), mUsed);
        mUsed = 0;
    }
    mInner->flush();
}

void BufferedOutputStream::sync()
{
    flush();
    mInner->sync();
}

void BufferedOutputStream::close()
{
    flush();
    mInner->close();
}

} // namespace base::core
