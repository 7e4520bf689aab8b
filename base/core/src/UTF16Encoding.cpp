/*
 * Converts between characters and 16-bit units in the byte order of the chosen shared instance,
 * using surrogate pairs above 0xFFFF.
 */
#include "base/core/UTF16Encoding.h"

#include "EncodingIO.h"

namespace base::core {

namespace {
constinit UTF16Encoding const sLittleEndian(EndianMode::LittleEndian);
constinit UTF16Encoding const sBigEndian(EndianMode::BigEndian);
} // namespace

UTF16Encoding const* UTF16Encoding::getInstance(EndianMode mode)
{
    return mode == EndianMode::BigEndian ? &sBigEndian : &sLittleEndian;
}

template <class Reader>
DecodedChars UTF16Encoding::decode(Reader& reader) const
{
    Char unit = reader.readInt16(mEndianMode);
    if (unit < 0xD800 || unit > 0xDBFF) {
        return DecodedChars{unit};
    }
    Char next;
    try {
        next = reader.readInt16(mEndianMode);
    } catch (EOSException const&) {
        // Only the end of the stream after a high surrogate is absorbed here; before the first
        // unit it reaches the caller.
        return DecodedChars{unit};
    }
    if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return DecodedChars{0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)};
    }
    // The second unit is already consumed, so it is returned too instead of being lost.
    return DecodedChars{unit, next, true};
}

template <class Writer>
void UTF16Encoding::encode(Char c, Writer& writer) const
{
    if (c <= 0xFFFF) {
        writer.writeInt16(static_cast<unsigned short>(c), mEndianMode);
    } else {
        // 0x1F600 >> 10 is 0x7D, less 0x40 is 0x3D, giving D83D; the low ten bits give DE00.
        writer.writeInt16(static_cast<unsigned short>(0xD800 + ((c >> 10) - 0x40)), mEndianMode);
        writer.writeInt16(static_cast<unsigned short>(0xDC00 + (c & 0x3FF)), mEndianMode);
    }
}

unsigned int UTF16Encoding::getByteLength(void const* data) const
{
    return utf16ByteLen(data);
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(UTF16Encoding)

} // namespace base::core
