#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Char.h"
#include "base/core/EndianMode.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"

namespace base::core {

class StringBuilder;

// The writer side of every file, pipe, socket, console and memory image: one
// primitive (writeBytes) and, built on it, text, lines, the binary string form
// (see InputStream) and typed values in both byte orders. Every variant reaches the
// others through the virtual operations, so a wrapper that overrides some of them
// still sees the rest arrive at its own overrides. One thread at a time, except
// ThreadSafeOutputStream.
class OutputStream : public Object {
public:
    // A null encoding becomes UTF-8.
    OutputStream(TextEncoding const* encoding, EndianMode endianMode);
    ~OutputStream() override = default;

    virtual EndianMode getEndianMode() const { return mEndianMode; }
    virtual void writeByte(uint8_t value);
    // Writes all count bytes or throws.
    virtual void writeBytes(uint8_t const* data, uint32_t count) = 0;
    virtual TextEncoding const* getTextEncoding() const { return mTextEncoding; }
    virtual void writeString(String const& text, TextEncoding const* encoding);
    virtual void writeString(String const& text);
    virtual void writeString(StringBuilder const& text, TextEncoding const* encoding);
    virtual void writeString(StringBuilder const& text);
    // Zero-terminated UTF-8 text.
    virtual void writeString(char const* text, TextEncoding const* encoding);
    virtual void writeString(char const* text);
    virtual void writeChar(Char c, TextEncoding const* encoding);
    virtual void writeChar(Char c);
    // The text and a line feed in the same encoding.
    virtual void writeLine(String const& text, TextEncoding const* encoding);
    virtual void writeLine(String const& text);
    virtual void writeLine(StringBuilder const& text, TextEncoding const* encoding);
    virtual void writeLine(StringBuilder const& text);
    virtual void writeLine(char const* text, TextEncoding const* encoding);
    virtual void writeLine(char const* text);
    virtual void writeLine();
    // ASCII form when every character is below U+0080 (the empty text included),
    // otherwise UTF-16 big endian with bit 31 of the count set.
    virtual void writeBinaryString(String const& text);
    virtual void writeBool(bool value);

    virtual void writeInt16LE(int16_t value);
    virtual void writeInt16BE(int16_t value);
    // Modes other than 0 and 1 stop the process ("Illegal state: Unknown endian mode").
    virtual void writeInt16(int16_t value, EndianMode mode);
    virtual void writeInt16Native(int16_t value);
    virtual void writeInt16(int16_t value);
    virtual void writeInt32LE(int32_t value);
    virtual void writeInt32BE(int32_t value);
    virtual void writeInt32(int32_t value, EndianMode mode);
    virtual void writeInt32Native(int32_t value);
    virtual void writeInt32(int32_t value);
    virtual void writeInt64Native(int64_t value);
    virtual void writeInt64BE(int64_t value);
    virtual void writeInt64LE(int64_t value);
    virtual void writeInt64(int64_t value, EndianMode mode);
    virtual void writeInt64(int64_t value);
    virtual void writeFloatNative(float value);
    virtual void writeFloatBE(float value);
    virtual void writeFloatLE(float value);
    virtual void writeFloat(float value, EndianMode mode);
    virtual void writeFloat(float value);
    virtual void writeDoubleNative(double value);
    virtual void writeDoubleBE(double value);
    virtual void writeDoubleLE(double value);
    virtual void writeDouble(double value, EndianMode mode);
    virtual void writeDouble(double value);

    virtual void flush() {}
    // Makes written data durable where the sink can (fsync for files).
    virtual void sync() {}
    virtual void close() {}

    void writeBytes(std::vector<uint8_t> const& bytes);

private:
    TextEncoding const* mTextEncoding; // not owned
    EndianMode mEndianMode;
};

} // namespace base::core
