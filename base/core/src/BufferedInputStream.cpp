/*
 * Serves small reads from a block fetched from an inner stream. Requests larger than the buffer go
 * straight through once it is used up. Reads, skips and seeks keep mBufferStart + mFillCount equal
 * to the inner stream's position.
 */
#include "base/core/BufferedInputStream.h"

#include <algorithm>
#include <cstring>

namespace base::core {

BufferedInputStream::BufferedInputStream(InputStream* inner, uint32_t bufferSize)
    : AbstractInputStream(inner->getTextEncoding(), inner->getEndianMode()),
      mInner(inner),
      mBuffer(new uint8_t[bufferSize]),
      mBufferSize(bufferSize)
{
    if (mInner->canGetPosition())
        mBufferStart = mInner->getPosition();
}

void BufferedInputStream::emptyBuffer()
{
    mBufferStart += mFillCount;
    mReadIndex = 0;
    mFillCount = 0;
}

uint32_t BufferedInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    if (count == 0)
        return 0;
    // Buffered bytes are returned alone, even when fewer than asked for: with 3 left, a request
    // for 10 gets 3.
    if (mReadIndex < mFillCount) {
        uint32_t const n = std::min(mFillCount - mReadIndex, count);
        std::memcpy(buffer, mBuffer.get() + mReadIndex, n);
        mReadIndex += n;
        return n;
    }
    emptyBuffer();
    if (count <= mBufferSize) {
        mFillCount = mInner->readBytes(mBuffer.get(), mBufferSize);
        uint32_t const n = std::min(mFillCount, count);
        std::memcpy(buffer, mBuffer.get(), n);
        mReadIndex = n;
        return n;
    }
    // The buffer is empty here, so only its start moves along with the inner stream.
    uint32_t const n = mInner->readBytes(buffer, count);
    mBufferStart += n;
    return n;
}

void BufferedInputStream::skipBytes(uint32_t count)
{
    uint32_t const unread = mFillCount - mReadIndex;
    if (unread == 0)
        emptyBuffer();
    if (count <= unread) {
        mReadIndex += count;
        return;
    }
    mInner->skipBytes(count - unread);
    // With start 100, 8 filled and 6 read, skipping 5 moves the inner stream from 108 to 111,
    // which is 100 + 6 + 5.
    mBufferStart = mBufferStart + mReadIndex + count;
    mReadIndex = 0;
    mFillCount = 0;
}

uint32_t BufferedInputStream::numBytesAvailable() const
{
    return mInner->numBytesAvailable() + (mFillCount - mReadIndex);
}

void BufferedInputStream::seek(uint32_t position)
{
    // The end counts as inside: the next read then finds nothing unread and refills.
    if (position >= mBufferStart && position <= mBufferStart + mFillCount) {
        mReadIndex = position - mBufferStart;
        return;
    }
    mReadIndex = 0;
    mFillCount = 0;
    mInner->seek(position);
    mBufferStart = position;
}

} // namespace base::core
