/*
 * Puts a mutex around another output stream so that calls from several threads take turns. Most
 * writers hand a lambda to one of two helpers: locked just makes the call, and lockedLine also
 * flushes afterwards if the stream was set up that way. A lock covers a single call, so output
 * that must stay together has to go out in one call. Writes made directly to the inner stream
 * bypass the mutex.
 */
#include "base/core/ThreadSafeOutputStream.h"

#include "base/core/LockGuard.h"

namespace base::core {

// inner is dereferenced for the base class, so it must not be null.
ThreadSafeOutputStream::ThreadSafeOutputStream(OutputStream* inner, bool flushOnLineEnd)
    : OutputStream(inner->getTextEncoding(), inner->getEndianMode()), mInner(inner), mFlushOnLineEnd(flushOnLineEnd)
{
}

// The guard lives until the function is left, so the whole call runs under the mutex, even if the
// inner stream throws.
template <class Call>
void ThreadSafeOutputStream::locked(Call const& call) const
{
    LockGuard guard(mMutex);
    call();
}

// The line and its flush share one lock, so no other thread can write through this object between
// them.
template <class Call>
void ThreadSafeOutputStream::lockedLine(Call const& call)
{
    LockGuard guard(mMutex);
    call();
    if (mFlushOnLineEnd)
        mInner->flush();
}

// Asks the inner stream each time instead of returning the value passed to the base class at
// construction.
EndianMode ThreadSafeOutputStream::getEndianMode() const
{
    LockGuard guard(mMutex);
    return mInner->getEndianMode();
}

TextEncoding const* ThreadSafeOutputStream::getTextEncoding() const
{
    LockGuard guard(mMutex);
    return mInner->getTextEncoding();
}

void ThreadSafeOutputStream::writeByte(uint8_t value)
{
    // Capturing by reference is enough, as the lambda runs before the method returns.
    locked([&] { mInner->writeByte(value); });
}

void ThreadSafeOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    locked([&] { mInner->writeBytes(data, count); });
}

// A newline inside the text causes no flush here, unlike in writeLine or writeChar.
void ThreadSafeOutputStream::writeString(String const& text, TextEncoding const* encoding)
{
    locked([&] { mInner->writeString(text, encoding); });
}

void ThreadSafeOutputStream::writeString(String const& text)
{
    locked([&] { mInner->writeString(text); });
}

void ThreadSafeOutputStream::writeString(StringBuilder const& text, TextEncoding const* encoding)
{
    locked([&] { mInner->writeString(text, encoding); });
}

void ThreadSafeOutputStream::writeString(StringBuilder const& text)
{
    locked([&] { mInner->writeString(text); });
}

void ThreadSafeOutputStream::writeString(char const* text, TextEncoding const* encoding)
{
    locked([&] { mInner->writeString(text, encoding); });
}

void ThreadSafeOutputStream::writeString(char const* text)
{
    locked([&] { mInner->writeString(text); });
}

void ThreadSafeOutputStream::writeChar(Char c, TextEncoding const* encoding)
{
    LockGuard guard(mMutex);
    mInner->writeChar(c, encoding);
    // The flush depends on the character, so this cannot use lockedLine, which does not look at
    // what was written.
    if (c == U'\n' && mFlushOnLineEnd)
        mInner->flush();
}

void ThreadSafeOutputStream::writeChar(Char c)
{
    LockGuard guard(mMutex);
    mInner->writeChar(c);
    if (c == U'\n' && mFlushOnLineEnd)
        mInner->flush();
}

void ThreadSafeOutputStream::writeLine(String const& text, TextEncoding const* encoding)
{
    lockedLine([&] { mInner->writeLine(text, encoding); });
}

void ThreadSafeOutputStream::writeLine(String const& text)
{
    lockedLine([&] { mInner->writeLine(text); });
}

void ThreadSafeOutputStream::writeLine(StringBuilder const& text, TextEncoding const* encoding)
{
    lockedLine([&] { mInner->writeLine(text, encoding); });
}

void ThreadSafeOutputStream::writeLine(StringBuilder const& text)
{
    lockedLine([&] { mInner->writeLine(text); });
}

void ThreadSafeOutputStream::writeLine(char const* text, TextEncoding const* encoding)
{
    lockedLine([&] { mInner->writeLine(text, encoding); });
}

void ThreadSafeOutputStream::writeLine(char const* text)
{
    lockedLine([&] { mInner->writeLine(text); });
}

// An empty line counts as a line end too and flushes when mFlushOnLineEnd is set.
void ThreadSafeOutputStream::writeLine()
{
    lockedLine([&] { mInner->writeLine(); });
}

void ThreadSafeOutputStream::writeBinaryString(String const& text)
{
    locked([&] { mInner->writeBinaryString(text); });
}

void ThreadSafeOutputStream::writeBool(bool value)
{
    locked([&] { mInner->writeBool(value); });
}

// The number is handed over whole; splitting it into writeByte calls here would let another
// thread's bytes land in the middle.
void ThreadSafeOutputStream::writeInt32LE(int32_t value)
{
    locked([&] { mInner->writeInt32LE(value); });
}

void ThreadSafeOutputStream::writeInt32BE(int32_t value)
{
    locked([&] { mInner->writeInt32BE(value); });
}

void ThreadSafeOutputStream::writeInt32(int32_t value, EndianMode mode)
{
    locked([&] { mInner->writeInt32(value, mode); });
}

void ThreadSafeOutputStream::writeInt32Native(int32_t value)
{
    locked([&] { mInner->writeInt32Native(value); });
}

// Without a mode the byte order is left to the inner stream.
void ThreadSafeOutputStream::writeInt32(int32_t value)
{
    locked([&] { mInner->writeInt32(value); });
}

void ThreadSafeOutputStream::writeInt64Native(int64_t value)
{
    locked([&] { mInner->writeInt64Native(value); });
}

void ThreadSafeOutputStream::writeInt64BE(int64_t value)
{
    locked([&] { mInner->writeInt64BE(value); });
}

void ThreadSafeOutputStream::writeInt64LE(int64_t value)
{
    locked([&] { mInner->writeInt64LE(value); });
}

void ThreadSafeOutputStream::writeInt64(int64_t value, EndianMode mode)
{
    locked([&] { mInner->writeInt64(value, mode); });
}

void ThreadSafeOutputStream::writeFloat(float value)
{
    locked([&] { mInner->writeFloat(value); });
}

// Works whatever mFlushOnLineEnd says, which matters for text and numbers written without a line
// end.
void ThreadSafeOutputStream::flush()
{
    locked([&] { mInner->flush(); });
}

void ThreadSafeOutputStream::sync()
{
    locked([&] { mInner->sync(); });
}

// Waits for a write in progress on another thread. The closed state is not recorded here, so later
// writes are still passed on to the inner stream.
void ThreadSafeOutputStream::close()
{
    locked([&] { mInner->close(); });
}

} // namespace base::core
