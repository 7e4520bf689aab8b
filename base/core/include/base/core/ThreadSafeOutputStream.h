#pragma once

#include "base/core/OutputStream.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/SmartPtr.h"

namespace base::core {

// Serialises every call on an inner stream with a recursive lock held for the whole
// call, so one line, one text or one binary string reaches the inner stream without
// interleaving with other threads. With flush-on-line-end set, a line end (writeLine,
// or writeChar of U+000A) also flushes the inner stream before the lock is released.
// Any thread; a thread may re-enter while it holds the lock.
class ThreadSafeOutputStream : public OutputStream {
public:
    // Takes the inner stream's encoding and byte order.
    ThreadSafeOutputStream(OutputStream* inner, bool flushOnLineEnd);
    ~ThreadSafeOutputStream() override = default;

    EndianMode getEndianMode() const override;
    void writeByte(uint8_t value) override;
    using OutputStream::writeBytes;
    void writeBytes(uint8_t const* data, uint32_t count) override;
    TextEncoding const* getTextEncoding() const override;
    void writeString(String const& text, TextEncoding const* encoding) override;
    void writeString(String const& text) override;
    void writeString(StringBuilder const& text, TextEncoding const* encoding) override;
    void writeString(StringBuilder const& text) override;
    void writeString(char const* text, TextEncoding const* encoding) override;
    void writeString(char const* text) override;
    void writeChar(Char c, TextEncoding const* encoding) override;
    void writeChar(Char c) override;
    void writeLine(String const& text, TextEncoding const* encoding) override;
    void writeLine(String const& text) override;
    void writeLine(StringBuilder const& text, TextEncoding const* encoding) override;
    void writeLine(StringBuilder const& text) override;
    void writeLine(char const* text, TextEncoding const* encoding) override;
    void writeLine(char const* text) override;
    void writeLine() override;
    void writeBinaryString(String const& text) override;
    void writeBool(bool value) override;
    void writeInt32LE(int32_t value) override;
    void writeInt32BE(int32_t value) override;
    void writeInt32(int32_t value, EndianMode mode) override;
    void writeInt32Native(int32_t value) override;
    void writeInt32(int32_t value) override;
    void writeInt64Native(int64_t value) override;
    void writeInt64BE(int64_t value) override;
    void writeInt64LE(int64_t value) override;
    void writeInt64(int64_t value, EndianMode mode) override;
    void writeFloat(float value) override;
    void flush() override;
    // Locked and forwarded, so that a sync reaches the sink below.
    void sync() override;
    void close() override;

    // Lets a caller keep several calls together (the lock is recursive).
    RecursiveMutex& getMutex() const { return mMutex; }
    OutputStream* getInner() const { return mInner.get(); }

private:
    template <class Call>
    void locked(Call const& call) const;
    template <class Call>
    void lockedLine(Call const& call);

    SmartPtr<OutputStream> mInner;
    bool mFlushOnLineEnd;
    mutable RecursiveMutex mMutex;
};

} // namespace base::core
