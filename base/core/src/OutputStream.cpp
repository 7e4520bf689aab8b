/*
 * Turns text and numbers into bytes, which reach the writeBytes(data, count) overload directly or
 * through a TextEncoding that is handed this stream. Calls without an encoding or endian mode use
 * the stream's own. Integers are written from memory, swapped first for big-endian; floating-point
 * values are written as the integer with the same bits. The little-endian functions write the
 * value unswapped, so the code relies on a little-endian host.
 */
#include "base/core/OutputStream.h"

#include <bit>
#include <string>

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"

namespace base::core {

// A null encoding selects UTF-8. The overloads that take an encoding make no such substitution and
// dereference what they get.
OutputStream::OutputStream(TextEncoding const* encoding, EndianMode endianMode)
    : mTextEncoding(encoding != nullptr ? encoding : TextEncoding::getUTF8()), mEndianMode(endianMode)
{
}

void OutputStream::writeByte(uint8_t value)
{
    // Passes the address of the parameter, so writeBytes must be done with the data when it
    // returns.
    writeBytes(&value, 1);
}

void OutputStream::writeBytes(std::vector<uint8_t> const& bytes)
{
    // The count is 32 bits wide, so the vector must hold less than 4 GiB.
    writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void OutputStream::writeString(String const& text, TextEncoding const* encoding)
{
    encoding->writeString(text, this);
}

void OutputStream::writeString(String const& text)
{
    writeString(text, getTextEncoding());
}

void OutputStream::writeString(StringBuilder const& text, TextEncoding const* encoding)
{
    // Writes from the builder's own buffer, without building a String first.
    encoding->writeChars(text.getConstBuffer(), text.getLength(), this);
}

void OutputStream::writeString(StringBuilder const& text)
{
    writeString(text, getTextEncoding());
}

void OutputStream::writeString(char const* text, TextEncoding const* encoding)
{
    encoding->writeString(text, this);
}

void OutputStream::writeString(char const* text)
{
    writeString(text, getTextEncoding());
}

void OutputStream::writeChar(Char c, TextEncoding const* encoding)
{
    encoding->writeChar(c, this);
}

void OutputStream::writeChar(Char c)
{
    writeChar(c, getTextEncoding());
}

void OutputStream::writeLine(String const& text, TextEncoding const* encoding)
{
    writeString(text, encoding);
    // The line end is a single LF with no CR before it, encoded like the text.
    writeChar(U'\n', encoding);
}

void OutputStream::writeLine(String const& text)
{
    writeLine(text, getTextEncoding());
}

void OutputStream::writeLine(StringBuilder const& text, TextEncoding const* encoding)
{
    writeString(text, encoding);
    writeChar(U'\n', encoding);
}

void OutputStream::writeLine(StringBuilder const& text)
{
    writeLine(text, getTextEncoding());
}

void OutputStream::writeLine(char const* text, TextEncoding const* encoding)
{
    writeString(text, encoding);
    writeChar(U'\n', encoding);
}

void OutputStream::writeLine(char const* text)
{
    writeLine(text, getTextEncoding());
}

void OutputStream::writeLine()
{
    writeChar(U'\n', getTextEncoding());
}

// The leading count also tells the format: ASCII text has the high bit clear and one byte per
// character, other text has it set and two bytes per UTF-16 unit. "abc" gives 3 and three bytes;
// "é" gives 0x80000001 and two bytes.
void OutputStream::writeBinaryString(String const& text)
{
    if (text.isASCII()) {
        writeInt32(static_cast<int32_t>(text.getLength()));
        writeString(text, TextEncoding::getASCII());
        return;
    }
    std::u16string const units = text.getUTF16String(TextEncoding::getUTF16BE());
    writeInt32(static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(units.size())));
    // The units are written as they lie in memory, so the stream's endian mode affects the count
    // but not the text.
    writeBytes(reinterpret_cast<uint8_t const*>(units.data()), static_cast<uint32_t>(units.size() * 2));
}

void OutputStream::writeBool(bool value)
{
    writeByte(value ? 1 : 0);
}

void OutputStream::writeInt16Native(int16_t value)
{
    writeBytes(reinterpret_cast<uint8_t const*>(&value), sizeof(value));
}

void OutputStream::writeInt16LE(int16_t value)
{
    writeInt16Native(value);
}

void OutputStream::writeInt16BE(int16_t value)
{
    // On a little-endian host 0x1234 becomes 0x3412, which lies in memory as 12 34.
    writeInt16Native(static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(value))));
}

void OutputStream::writeInt16(int16_t value, EndianMode mode)
{
    // A mode that is neither of the two is reported as an illegal state rather than given a
    // default order.
    if (mode == EndianMode::LittleEndian)
        writeInt16LE(value);
    else if (mode == EndianMode::BigEndian)
        writeInt16BE(value);
    else
        ILLEGAL_STATE("Unknown endian mode");
}

void OutputStream::writeInt16(int16_t value)
{
    writeInt16(value, getEndianMode());
}

void OutputStream::writeInt32Native(int32_t value)
{
    writeBytes(reinterpret_cast<uint8_t const*>(&value), sizeof(value));
}

void OutputStream::writeInt32LE(int32_t value)
{
    writeInt32Native(value);
}

void OutputStream::writeInt32BE(int32_t value)
{
    // The value 1 becomes 0x01000000 and goes out as 00 00 00 01.
    writeInt32Native(static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value))));
}

void OutputStream::writeInt32(int32_t value, EndianMode mode)
{
    if (mode == EndianMode::LittleEndian)
        writeInt32LE(value);
    else if (mode == EndianMode::BigEndian)
        writeInt32BE(value);
    else
        ILLEGAL_STATE("Unknown endian mode");
}

void OutputStream::writeInt32(int32_t value)
{
    writeInt32(value, getEndianMode());
}

void OutputStream::writeInt64Native(int64_t value)
{
    writeBytes(reinterpret_cast<uint8_t const*>(&value), sizeof(value));
}

void OutputStream::writeInt64BE(int64_t value)
{
    writeInt64Native(static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(value))));
}

void OutputStream::writeInt64LE(int64_t value)
{
    writeInt64Native(value);
}

void OutputStream::writeInt64(int64_t value, EndianMode mode)
{
    if (mode == EndianMode::LittleEndian)
        writeInt64LE(value);
    else if (mode == EndianMode::BigEndian)
        writeInt64BE(value);
    else
        ILLEGAL_STATE("Unknown endian mode");
}

void OutputStream::writeInt64(int64_t value)
{
    writeInt64(value, getEndianMode());
}

void OutputStream::writeFloatNative(float value)
{
    // bit_cast keeps the bit pattern, where a numeric conversion would drop the fraction: 1.5f is
    // written as 0x3FC00000, not as 1.
    writeInt32Native(std::bit_cast<int32_t>(value));
}

void OutputStream::writeFloatBE(float value)
{
    writeInt32BE(std::bit_cast<int32_t>(value));
}

void OutputStream::writeFloatLE(float value)
{
    writeInt32LE(std::bit_cast<int32_t>(value));
}

void OutputStream::writeFloat(float value, EndianMode mode)
{
    writeInt32(std::bit_cast<int32_t>(value), mode);
}

void OutputStream::writeFloat(float value)
{
    writeInt32(std::bit_cast<int32_t>(value));
}

void OutputStream::writeDoubleNative(double value)
{
    writeInt64Native(std::bit_cast<int64_t>(value));
}

void OutputStream::writeDoubleBE(double value)
{
    // 1.0 is 0x3FF0000000000000, so the bytes are 3F F0 followed by six zeros.
    writeInt64BE(std::bit_cast<int64_t>(value));
}

void OutputStream::writeDoubleLE(double value)
{
    writeInt64LE(std::bit_cast<int64_t>(value));
}

void OutputStream::writeDouble(double value, EndianMode mode)
{
    writeInt64(std::bit_cast<int64_t>(value), mode);
}

void OutputStream::writeDouble(double value)
{
    writeInt64(std::bit_cast<int64_t>(value));
}

} // namespace base::core
