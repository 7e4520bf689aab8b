/*
 * Adapts memory and streams to one small set of calls: a byte, a 16-bit or a 32-bit value, read or
 * written in a given byte order. An encoding's decode and encode templates see only these calls,
 * never where the bytes live. The macro at the end builds a fresh reader or writer for each
 * character, so state that must last between characters, such as the read position, belongs to the
 * caller or the stream. It is expanded in the encoding's own source file, where the template
 * definitions are visible.
 */
#pragma once

// Byte sources and sinks for the text encodings. Every encoding decodes and encodes
// through one template, instantiated once over a stream and once over plain memory,
// so the memory fast paths of String and StringBuilder behave exactly like a stream.

#include <cstring>

#include "base/core/EOSException.h"
#include "base/core/EndianMode.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/TextDecodingException.h"
#include "base/core/TextEncoding.h"

namespace base::core::encoding_io {

// Reads from [bytes, bytes + count). Running out throws EOSException and, like a
// stream's failed exact read, consumes what was left.
class MemoryReader {
public:
    // The position is held by reference, so the caller's variable moves with each read and shows
    // how far decoding got, even after an exception. The bytes are not copied and must outlive the
    // reader.
    MemoryReader(unsigned char const* bytes, unsigned int count, unsigned int& position)
        : mBytes(bytes), mCount(count), mPosition(position)
    {
    }

    unsigned char readByte()
    {
        if (mPosition >= mCount) {
            throw EOSException();
        }
        return mBytes[mPosition++];
    }

    unsigned short readInt16(EndianMode mode)
    {
        unsigned char b[2];
        take(b, 2);
        // The bytes 0x20 0xAC give 0x20AC in big-endian mode and 0xAC20 otherwise.
        return mode == EndianMode::BigEndian ? static_cast<unsigned short>((b[0] << 8) | b[1])
                                             : static_cast<unsigned short>((b[1] << 8) | b[0]);
    }

    unsigned int readInt32(EndianMode mode)
    {
        unsigned char b[4];
        take(b, 4);
        if (mode == EndianMode::BigEndian) {
            // The casts come before the shifts because an unsigned char promotes to int, where a
            // byte of 0x80 or more shifted left by 24 would not fit.
            return (unsigned int)b[0] << 24 | (unsigned int)b[1] << 16 | (unsigned int)b[2] << 8 | b[3];
        }
        return (unsigned int)b[3] << 24 | (unsigned int)b[2] << 16 | (unsigned int)b[1] << 8 | b[0];
    }

private:
    // Copies exactly n bytes or throws; a caller never sees a partly filled value.
    void take(unsigned char* out, unsigned int n)
    {
        // The first test protects the subtraction: with position 5 and count 3, the unsigned
        // difference would wrap to a huge number and pass. Comparing the remainder with n also
        // avoids an overflow that mPosition + n could have.
        if (mPosition > mCount || mCount - mPosition < n) {
            // With 3 bytes left, a failed readInt32() moves the position to the end, so a caller
            // that catches the exception does not decode the leftover bytes again.
            mPosition = mCount;
            throw EOSException();
        }
        std::memcpy(out, mBytes + mPosition, n);
        mPosition += n;
    }

    unsigned char const* mBytes;
    unsigned int mCount;
    unsigned int& mPosition;
};

// Writes into a caller's scratch area (at most 4 bytes per character here).
class MemoryWriter {
public:
    // Nothing here knows the size of the destination, so the caller must provide room for all that
    // one encode call writes.
    explicit MemoryWriter(unsigned char* destination) : mDestination(destination) {}

    void writeByte(unsigned char b) { mDestination[mCount++] = b; }
    void writeInt16(unsigned short v, EndianMode mode)
    {
        if (mode == EndianMode::BigEndian) {
            writeByte(static_cast<unsigned char>(v >> 8));
            writeByte(static_cast<unsigned char>(v));
        } else {
            writeByte(static_cast<unsigned char>(v));
            writeByte(static_cast<unsigned char>(v >> 8));
        }
    }
    // Both the order of the halves and the order inside each half follow the mode: 0x0001F600 is
    // written as 00 01 F6 00 in big-endian mode and as 00 F6 01 00 otherwise.
    void writeInt32(unsigned int v, EndianMode mode)
    {
        if (mode == EndianMode::BigEndian) {
            writeInt16(static_cast<unsigned short>(v >> 16), mode);
            writeInt16(static_cast<unsigned short>(v), mode);
        } else {
            writeInt16(static_cast<unsigned short>(v), mode);
            writeInt16(static_cast<unsigned short>(v >> 16), mode);
        }
    }
    unsigned int getCount() const { return mCount; }

private:
    unsigned char* mDestination;
    // Serves as both the next write index and the length that encodeChar() returns, which is why
    // each encoded character needs a new writer.
    unsigned int mCount = 0;
};

// Offers the same three reads as MemoryReader, but leaves position and end-of-data handling to the
// stream. The stream is not owned and must outlive the reader.
class StreamReader {
public:
    explicit StreamReader(InputStream* stream) : mStream(stream) {}
    unsigned char readByte() { return mStream->readByte(); }
    // A negative result maps to its unsigned bit pattern, so -257 becomes 0xFEFF.
    unsigned short readInt16(EndianMode mode) { return static_cast<unsigned short>(mStream->readInt16(mode)); }
    unsigned int readInt32(EndianMode mode) { return static_cast<unsigned int>(mStream->readInt32(mode)); }

private:
    InputStream* mStream;
};

// Offers the same three writes as MemoryWriter but keeps no count, since writeChar() has no length
// to report. The stream is not owned.
class StreamWriter {
public:
    explicit StreamWriter(OutputStream* stream) : mStream(stream) {}
    void writeByte(unsigned char b) { mStream->writeByte(b); }
    void writeInt16(unsigned short v, EndianMode mode) { mStream->writeInt16(static_cast<short>(v), mode); }
    void writeInt32(unsigned int v, EndianMode mode) { mStream->writeInt32(static_cast<int>(v), mode); }

private:
    OutputStream* mStream;
};

} // namespace base::core::encoding_io

// The four entry points every concrete encoding shares; each forwards to the class's
// own `decode` and `encode` templates. The class declares them with
// BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS (TextEncoding.h).
#define BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(Class)                                                      \
    DecodedChars Class::readChar(InputStream* stream) const                                                  \
    {                                                                                                        \
        encoding_io::StreamReader reader(stream);                                                            \
        return decode(reader);                                                                               \
    }                                                                                                        \
    void Class::writeChar(Char c, OutputStream* stream) const                                                \
    {                                                                                                        \
        encoding_io::StreamWriter writer(stream);                                                            \
        encode(c, writer);                                                                                   \
    }                                                                                                        \
    DecodedChars Class::decodeChar(unsigned char const* bytes, unsigned int byteCount, unsigned int& position) \
        const                                                                                                \
    {                                                                                                        \
        encoding_io::MemoryReader reader(bytes, byteCount, position);                                        \
        return decode(reader);                                                                               \
    }                                                                                                        \
    unsigned int Class::encodeChar(Char c, unsigned char* destination) const                                 \
    {                                                                                                        \
        encoding_io::MemoryWriter writer(destination);                                                       \
        encode(c, writer);                                                                                   \
        return writer.getCount();                                                                            \
    }
