// The typed reads and the binary strings of base::core's input streams, in both byte
// orders, straight from memory and through a buffer. The first byte picks the stream's
// order and whether it is buffered; after that each byte picks the next read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/core/BufferedInputStream.h"
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/TextEncoding.h"

namespace {

using base::core::EndianMode;
using base::core::InputStream;
using base::core::TextEncoding;

TextEncoding const* encoding(uint8_t selector)
{
    switch (selector % 8) {
    case 0: return TextEncoding::getASCII();
    case 1: return TextEncoding::getSafeASCII();
    case 2: return TextEncoding::getExtendedASCII();
    case 3: return TextEncoding::getUTF8();
    case 4: return TextEncoding::getLatin1();
    case 5: return TextEncoding::getUTF16();
    case 6: return TextEncoding::getUTF16LE();
    default: return nullptr; // the stream's own
    }
}

EndianMode order(uint8_t selector)
{
    return selector % 2 == 0 ? EndianMode::BigEndian : EndianMode::LittleEndian;
}

// Small: a large count would only make the fuzzer spend its time in one read.
int32_t smallCount(InputStream& in)
{
    return static_cast<int32_t>(in.readByte()) - 8;
}

void readOne(InputStream& in, uint8_t op)
{
    switch (op % 28) {
    case 0: in.readByte(); break;
    case 1: in.readBool(); break;
    case 2: in.readInt16(order(in.readByte())); break;
    case 3: in.readInt32(order(in.readByte())); break;
    case 4: in.readInt64(order(in.readByte())); break;
    case 5: in.readFloat(order(in.readByte())); break;
    case 6: in.readDouble(order(in.readByte())); break;
    case 7: in.readInt16BE(); in.readInt16LE(); in.readInt16Native(); in.readInt16(); break;
    case 8: in.readInt32BE(); in.readInt32LE(); in.readInt32Native(); in.readInt32(); break;
    case 9: in.readInt64BE(); in.readInt64LE(); in.readInt64Native(); in.readInt64(); break;
    case 10: in.readFloatBE(); in.readFloatLE(); in.readFloatNative(); in.readFloat(); break;
    case 11: in.readDoubleBE(); in.readDoubleLE(); in.readDoubleNative(); in.readDouble(); break;
    case 12: in.readBinaryString(); break;
    case 13: in.setMaxBinaryStringBytes(in.readByte()); in.readBinaryString(); break;
    case 14: in.setMaxBinaryStringBytes(65536); in.readBinaryString(); break;
    case 15: {
        TextEncoding const* text = encoding(in.readByte());
        int32_t const maxChars = smallCount(in);
        text ? in.readString(text, maxChars) : in.readString(maxChars);
        break;
    }
    case 16: {
        TextEncoding const* text = encoding(in.readByte());
        text ? in.readLine(text) : in.readLine();
        break;
    }
    case 17: {
        TextEncoding const* text = encoding(in.readByte());
        base::core::Char const stop = in.readByte();
        int32_t const maxChars = smallCount(in);
        text ? in.readStringUptoChar(text, stop, maxChars) : in.readStringUptoChar(stop, maxChars);
        break;
    }
    case 18: {
        TextEncoding const* text = encoding(in.readByte());
        text ? in.decodeChars(text) : in.decodeChars();
        break;
    }
    case 19: { std::vector<int32_t> values; in.readInt32Array(values); break; }
    case 20: { std::vector<int64_t> values; in.readInt64Array(values); break; }
    case 21: { std::vector<float> values; in.readFloatArray(values); break; }
    case 22: { std::vector<double> values; in.readDoubleArray(values); break; }
    case 23: {
        uint8_t buffer[256];
        in.readBytes(buffer, in.readByte());
        break;
    }
    case 24: {
        uint8_t buffer[256];
        in.readReqBytes(buffer, in.readByte());
        break;
    }
    case 25: in.skipBytes(in.readInt32()); break;
    case 26:
        if (in.canSeek()) {
            in.seek(in.readInt32());
        }
        break;
    default: in.numBytesAvailable(); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    uint8_t const setup = data[0];
    base::core::SmartPtr<InputStream> in(
        new base::core::MemoryInputStream(data + 1, static_cast<uint32_t>(size - 1), nullptr, order(setup)));
    if (setup & 2) {
        // Small, so that reads cross the buffer's edge.
        in = new base::core::BufferedInputStream(in.get(), 1u + (setup >> 2));
    }
    // Seeks may go back: the reads are bounded, not the input.
    for (size_t reads = 0; reads < 4 * size; ++reads) {
        try {
            readOne(*in, in->readByte());
        } catch (base::core::Exception const&) {
            // A refused read leaves the stream usable for the next one, until its end.
            if (in->numBytesAvailable() == 0) {
                break;
            }
        }
    }
    return 0;
}
