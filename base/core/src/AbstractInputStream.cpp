/*
 * Builds typed reads of numbers, text and length-prefixed strings on one primitive, readBytes,
 * which a concrete stream supplies. Numbers pass through readReqBytes, which either fills the
 * whole request or throws. Text calls hand this stream to an encoding object, which reads from it
 * in turn. Overloads without an encoding or byte order fall back on the values fixed by the
 * constructor.
 */
#include "base/core/AbstractInputStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/core/EOSException.h"
#include "base/core/IOException.h"
#include "base/core/ScopedMemoryManager.h"
#include "base/core/StringBuilder.h"

namespace base::core {

namespace {

// Payloads up to this size are read on the stack.
constexpr uint32_t STACK_PAYLOAD_SIZE = 1024;
// Larger payloads are read in pieces that grow with the data actually delivered, so a
// hostile count never allocates more than about twice what the stream holds.
constexpr uint32_t FIRST_PAYLOAD_PIECE = 64 * 1024;

// Scratch memory from the calling thread's arena when it has one, else the heap;
// given back on every path.
class ScratchBuffer {
public:
    // The manager is remembered here, so the destructor returns the same number of bytes to the
    // arena they came from.
    explicit ScratchBuffer(uint32_t size) : mSize(size), mManager(ScopedMemoryManager::getCurrent())
    {
        if (mManager != nullptr) {
            mData = static_cast<uint8_t*>(mManager->allocate(size));
        } else {
            mHeap.resize(size);
            mData = mHeap.data();
        }
    }
    ~ScratchBuffer()
    {
        if (mManager != nullptr)
            mManager->release(mSize);
    }
    // A copy would release the same arena bytes a second time.
    ScratchBuffer(ScratchBuffer const&) = delete;
    ScratchBuffer& operator=(ScratchBuffer const&) = delete;

    uint8_t* data() const { return mData; }

private:
    uint32_t mSize;
    ScopedMemoryManager* mManager;
    // Points into the arena or into mHeap, which stays empty when an arena is used.
    uint8_t* mData = nullptr;
    std::vector<uint8_t> mHeap;
};

} // namespace

// A null encoding becomes UTF-8, so the overloads without an encoding argument need no null check.
AbstractInputStream::AbstractInputStream(TextEncoding const* encoding, EndianMode endianMode)
    : mTextEncoding(encoding != nullptr ? encoding : TextEncoding::getUTF8()), mEndianMode(endianMode)
{
}

uint8_t AbstractInputStream::readByte()
{
    uint8_t value;
    readReqBytes(&value, 1);
    return value;
}

// readBytes may deliver fewer bytes than asked, so the loop continues from where it stopped; only
// a result of 0 counts as the end. When that throws, the bytes already delivered have been
// consumed and sit in the buffer. A count of 0 never touches the stream.
void AbstractInputStream::readReqBytes(uint8_t* buffer, uint32_t count)
{
    while (count > 0) {
        uint32_t const got = readBytes(buffer, count);
        if (got == 0)
            throw EOSException();
        buffer += got;
        count -= got;
    }
}

// Reads and discards, so it also works on streams that cannot seek. Skipping 2500 bytes asks for
// 1024, 1024 and 452 when each read is filled.
void AbstractInputStream::skipBytes(uint32_t count)
{
    uint8_t discard[1024];
    while (count > 0) {
        uint32_t const got = readBytes(discard, std::min<uint32_t>(count, sizeof(discard)));
        if (got == 0)
            throw EOSException();
        count -= got;
    }
}

uint32_t AbstractInputStream::getPosition() const
{
    throw IOException("Position is not supported");
}

uint32_t AbstractInputStream::getLength() const
{
    throw IOException("Length is not supported");
}

void AbstractInputStream::seek(uint32_t)
{
    throw IOException("Seeking is not supported");
}

DecodedChars AbstractInputStream::decodeChars(TextEncoding const* encoding)
{
    return encoding->readChar(this);
}

DecodedChars AbstractInputStream::decodeChars()
{
    return decodeChars(mTextEncoding);
}

String AbstractInputStream::readStringUptoChar(TextEncoding const* encoding, Char stop, int32_t maxChars)
{
    return encoding->readStringUptoChar(this, stop, maxChars);
}

String AbstractInputStream::readStringUptoChar(Char stop, int32_t maxChars)
{
    return readStringUptoChar(mTextEncoding, stop, maxChars);
}

String AbstractInputStream::readString(TextEncoding const* encoding, int32_t maxChars)
{
    return encoding->readString(this, maxChars);
}

String AbstractInputStream::readString(int32_t maxChars)
{
    return readString(mTextEncoding, maxChars);
}

// Only U+000A is passed as the stop character; a carriage return gets no special treatment here.
String AbstractInputStream::readLine(TextEncoding const* encoding)
{
    return readStringUptoChar(encoding, U'\n', -1);
}

String AbstractInputStream::readLine()
{
    return readLine(mTextEncoding);
}

// The 32-bit header follows the stream's byte order: the top bit selects UTF-16, the low 31 bits
// count units. So 0x80000003 announces three UTF-16 units in 6 bytes, and 0x00000005 five ASCII
// bytes. UTF-16 payloads are big-endian whatever the stream's own order is.
String AbstractInputStream::readBinaryString()
{
    uint32_t const header = static_cast<uint32_t>(readInt32());
    uint32_t const count = header & 0x7FFFFFFF;
    // Also taken for 0x80000000, an empty UTF-16 text; no payload is read.
    if (count == 0)
        return String();
    bool const utf16 = (header & 0x80000000) != 0;
    uint64_t const payloadBytes = utf16 ? 2ull * count : count;
    // Both limits are checked before any payload is read or allocated, so a refusal leaves the
    // stream just behind the header.
    if (payloadBytes > mMaxBinaryStringBytes)
        throw IOException(String(StringBuilder("Refusing a text of ")
                                     .append(static_cast<int64_t>(payloadBytes))
                                     .append(" bytes; at most ")
                                     .append(static_cast<int64_t>(mMaxBinaryStringBytes))
                                     .append(" are accepted")));
    // This limit counts units, whereas the one above counts bytes.
    if (count > MAX_BINARY_STRING_COUNT)
        throw IOException(String(StringBuilder() + "Binary string count is too large: " + count));
    uint32_t const byteSize = utf16 ? 2 * count : count;
    TextEncoding const* const encoding = utf16 ? TextEncoding::getUTF16BE() : TextEncoding::getASCII();

    if (byteSize <= STACK_PAYLOAD_SIZE) {
        uint8_t bytes[STACK_PAYLOAD_SIZE];
        readReqBytes(bytes, byteSize);
        return String(bytes, static_cast<int>(byteSize), encoding);
    }
    if (byteSize <= FIRST_PAYLOAD_PIECE) {
        // The returned String is built before this buffer is destroyed, so its source bytes are
        // still valid.
        ScratchBuffer bytes(byteSize);
        readReqBytes(bytes.data(), byteSize);
        return String(bytes.data(), static_cast<int>(byteSize), encoding);
    }
    std::vector<uint8_t> bytes;
    uint32_t done = 0;
    uint32_t piece = FIRST_PAYLOAD_PIECE;
    // Each piece is allocated only after the previous one has arrived in full. A payload of 300000
    // bytes is read as 65536, 65536, 131072 and finally 37856 bytes.
    while (done < byteSize) {
        uint32_t const size = std::min(byteSize - done, piece);
        bytes.resize(done + size);
        readReqBytes(bytes.data() + done, size);
        done += size;
        // Matching the piece to the bytes received doubles the total each round, until pieces stay
        // at 64 MiB.
        piece = std::min<uint32_t>(done, 64u * 1024 * 1024);
    }
    return String(bytes.data(), static_cast<int>(byteSize), encoding);
}

// Accepts 0 and 1 only; another value throws after its byte has been consumed.
bool AbstractInputStream::readBool()
{
    uint8_t const value = readByte();
    if (value > 1)
        throw IOException("Unexpected value for bool");
    return value == 1;
}

int16_t AbstractInputStream::readInt16Native()
{
    int16_t value;
    readReqBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

// Equal to the native read, which presumes a little-endian host; the big-endian variants swap on
// the same assumption.
int16_t AbstractInputStream::readInt16LE()
{
    return readInt16Native();
}

int16_t AbstractInputStream::readInt16BE()
{
    // Bytes 01 02 load as 0x0201 and swap to 0x0102.
    return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(readInt16Native())));
}

int16_t AbstractInputStream::readInt16(EndianMode mode)
{
    // Any mode other than BigEndian is read as little-endian, here and in the wider types below.
    return mode == EndianMode::BigEndian ? readInt16BE() : readInt16LE();
}

int16_t AbstractInputStream::readInt16()
{
    return readInt16(mEndianMode);
}

int32_t AbstractInputStream::readInt32Native()
{
    int32_t value;
    readReqBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

int32_t AbstractInputStream::readInt32LE()
{
    return readInt32Native();
}

int32_t AbstractInputStream::readInt32BE()
{
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(readInt32Native())));
}

int32_t AbstractInputStream::readInt32(EndianMode mode)
{
    return mode == EndianMode::BigEndian ? readInt32BE() : readInt32LE();
}

// Also reads the readBinaryString header, so the stream's byte order affects that format.
int32_t AbstractInputStream::readInt32()
{
    return readInt32(mEndianMode);
}

int64_t AbstractInputStream::readInt64Native()
{
    int64_t value;
    readReqBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

int64_t AbstractInputStream::readInt64LE()
{
    return readInt64Native();
}

int64_t AbstractInputStream::readInt64BE()
{
    return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(readInt64Native())));
}

int64_t AbstractInputStream::readInt64(EndianMode mode)
{
    return mode == EndianMode::BigEndian ? readInt64BE() : readInt64LE();
}

int64_t AbstractInputStream::readInt64()
{
    return readInt64(mEndianMode);
}

float AbstractInputStream::readFloatNative()
{
    float value;
    readReqBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

float AbstractInputStream::readFloatLE()
{
    return std::bit_cast<float>(readInt32LE());
}

float AbstractInputStream::readFloatBE()
{
    // The bytes are ordered as an integer and only then reinterpreted, so a swapped pattern is
    // never handled as a float. Bytes 3F 80 00 00 give 1.0.
    return std::bit_cast<float>(readInt32BE());
}

float AbstractInputStream::readFloat(EndianMode mode)
{
    return mode == EndianMode::BigEndian ? readFloatBE() : readFloatLE();
}

float AbstractInputStream::readFloat()
{
    return readFloat(mEndianMode);
}

double AbstractInputStream::readDoubleNative()
{
    double value;
    readReqBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

double AbstractInputStream::readDoubleLE()
{
    return std::bit_cast<double>(readInt64LE());
}

double AbstractInputStream::readDoubleBE()
{
    // Same route through a 64-bit integer: 3F F0 followed by six zero bytes gives 1.0.
    return std::bit_cast<double>(readInt64BE());
}

double AbstractInputStream::readDouble(EndianMode mode)
{
    return mode == EndianMode::BigEndian ? readDoubleBE() : readDoubleLE();
}

double AbstractInputStream::readDouble()
{
    return readDouble(mEndianMode);
}

} // namespace base::core
