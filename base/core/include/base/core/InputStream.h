#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Char.h"
#include "base/core/EndianMode.h"
#include "base/core/RefCountable.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"

namespace base::core {

// The reader side of every file, pipe, socket and memory image: one primitive
// (readBytes) and, built on it, exact reads, text, the binary string form and typed
// values in both byte orders. AbstractInputStream holds the default behaviour.
// Not synchronised: one thread reads a stream at a time.
//
// Binary string form: an int32 header in the stream's byte order whose bits 0-30 are
// a count; bit 31 clear: count ASCII bytes follow; bit 31 set: count UTF-16 code
// units follow, big endian whatever the stream's order.
class InputStream : public RefCountable {
public:
    ~InputStream() override = default;

    virtual EndianMode getEndianMode() const = 0;
    virtual uint8_t readByte() = 0;
    // Up to count bytes; 0 only at the end of the stream (or for count 0).
    virtual uint32_t readBytes(uint8_t* buffer, uint32_t count) = 0;
    // Exactly count bytes, else EOSException.
    virtual void readReqBytes(uint8_t* buffer, uint32_t count) = 0;
    virtual void skipBytes(uint32_t count) = 0;
    virtual uint32_t numBytesAvailable() const = 0;
    virtual bool canGetPosition() const = 0;
    virtual uint32_t getPosition() const = 0;
    virtual bool canGetLength() const = 0;
    virtual uint32_t getLength() const = 0;
    virtual bool canSeek() const = 0;
    virtual void seek(uint32_t position) = 0;
    virtual void close() = 0;
    virtual TextEncoding const* getTextEncoding() const = 0;
    virtual DecodedChars decodeChars(TextEncoding const* encoding) = 0;
    virtual DecodedChars decodeChars() = 0;
    virtual String readStringUptoChar(TextEncoding const* encoding, Char stop, int32_t maxChars) = 0;
    virtual String readStringUptoChar(Char stop, int32_t maxChars) = 0;
    virtual String readString(TextEncoding const* encoding, int32_t maxChars) = 0;
    virtual String readString(int32_t maxChars) = 0;
    // Up to a line feed (consumed, not stored) or the end of the stream.
    virtual String readLine(TextEncoding const* encoding) = 0;
    virtual String readLine() = 0;
    // Refused with IOException before anything is allocated for it: a text of more
    // payload bytes than the stream's bound (see setMaxBinaryStringBytes), or of more
    // characters than a 32-bit process could hold. A payload that ends early gives
    // EOSException.
    virtual String readBinaryString() = 0;
    // The bound on the payload bytes of one binary string (UTF-16 texts count two
    // bytes a unit). A reader of a peer that has no business sending long texts lowers
    // it, so that one count cannot make it reserve what the whole process can hold.
    // No bound but the process's own until set.
    virtual void setMaxBinaryStringBytes(uint32_t maxBytes) = 0;
    virtual uint32_t getMaxBinaryStringBytes() const = 0;
    virtual bool readBool() = 0;

    virtual int16_t readInt16BE() = 0;
    virtual int16_t readInt16LE() = 0;
    virtual int16_t readInt16Native() = 0;
    virtual int16_t readInt16() = 0;
    virtual int16_t readInt16(EndianMode mode) = 0;
    virtual int32_t readInt32BE() = 0;
    virtual int32_t readInt32LE() = 0;
    virtual int32_t readInt32Native() = 0;
    virtual int32_t readInt32() = 0;
    virtual int32_t readInt32(EndianMode mode) = 0;
    virtual int64_t readInt64BE() = 0;
    virtual int64_t readInt64LE() = 0;
    virtual int64_t readInt64Native() = 0;
    virtual int64_t readInt64() = 0;
    virtual int64_t readInt64(EndianMode mode) = 0;
    virtual float readFloatBE() = 0;
    virtual float readFloatLE() = 0;
    virtual float readFloatNative() = 0;
    virtual float readFloat() = 0;
    virtual float readFloat(EndianMode mode) = 0;
    virtual double readDoubleBE() = 0;
    virtual double readDoubleLE() = 0;
    virtual double readDoubleNative() = 0;
    virtual double readDouble() = 0;
    virtual double readDouble(EndianMode mode) = 0;

    // An int32 element count in the stream's order, then the elements. A count whose
    // elements could not be held by a 32-bit process (2^29 or more 4-byte elements,
    // 2^28 or more 8-byte ones, every negative count) is refused with IOException
    // before any element is read; room grows with the data actually read, so a
    // stream that ends early gives EOSException, never an allocation failure.
    void readInt32Array(std::vector<int32_t>& values);
    void readInt64Array(std::vector<int64_t>& values);
    void readFloatArray(std::vector<float>& values);
    void readDoubleArray(std::vector<double>& values);

protected:
    InputStream() = default;
};

} // namespace base::core
