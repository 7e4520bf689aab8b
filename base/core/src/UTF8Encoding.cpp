/*
 * Converts between characters and sequences of one to four bytes, through one shared, stateless
 * instance. The lead byte decides how many continuation bytes decode reads, and the size of the
 * character decides how many bytes encode writes.
 */
#include "base/core/UTF8Encoding.h"

#include <cstring>

#include "EncodingIO.h"

namespace base::core {

namespace {
constinit UTF8Encoding const sInstance;
}

UTF8Encoding const* UTF8Encoding::getInstance()
{
    return &sInstance;
}

template <class Reader>
DecodedChars UTF8Encoding::decode(Reader& reader) const
{
    // The end of the stream before the lead byte is the stream's own exception.
    unsigned int lead = reader.readByte();
    if (lead < 0x80) {
        return DecodedChars{lead};
    }
    int continuationCount;
    Char c;
    // The high bits of the lead byte give the sequence length, and the mask keeps its payload
    // bits: five, four or three.
    if ((lead & 0xE0) == 0xC0) {
        continuationCount = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        continuationCount = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        continuationCount = 3;
        c = lead & 0x07;
    } else {
        // Reached by stray continuation bytes, 0x80 to 0xBF, and by 0xF8 to 0xFF.
        throw TextDecodingException("Invalid UTF8 encoding");
    }
    unsigned char continuation[3];
    // Every continuation byte is read before one is checked, so a truncated sequence reports the
    // end of the string even if an earlier byte is malformed.
    for (int i = 0; i < continuationCount; ++i) {
        try {
            continuation[i] = reader.readByte();
        } catch (EOSException const&) {
            throw TextDecodingException("Unexpected end of string");
        }
    }
    for (int i = 0; i < continuationCount; ++i) {
        if ((continuation[i] & 0xC0) != 0x80) {
            throw TextDecodingException("Invalid UTF8 encoding");
        }
        // E2 82 AC starts with c = 2, then becomes 0x82 and finally 0x20AC.
        c = (c << 6) | (continuation[i] & 0x3F);
    }
    return DecodedChars{c};
}

template <class Writer>
void UTF8Encoding::encode(Char c, Writer& writer) const
{
    if (c < 0x80) {
        writer.writeByte(static_cast<unsigned char>(c));
    } else if (c < 0x800) {
        // 0xE9 splits into 3 and 0x29, written as C3 A9.
        writer.writeByte(static_cast<unsigned char>(0xC0 + (c >> 6)));
        writer.writeByte(static_cast<unsigned char>(0x80 + (c & 0x3F)));
    } else if (c < 0x10000) {
        writer.writeByte(static_cast<unsigned char>(0xE0 + (c >> 12)));
        writer.writeByte(static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F)));
        writer.writeByte(static_cast<unsigned char>(0x80 + (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        writer.writeByte(static_cast<unsigned char>(0xF0 + (c >> 18)));
        writer.writeByte(static_cast<unsigned char>(0x80 + ((c >> 12) & 0x3F)));
        writer.writeByte(static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F)));
        writer.writeByte(static_cast<unsigned char>(0x80 + (c & 0x3F)));
    }
    // Anything larger has no UTF-8 form and is dropped.
}

// Counts up to the first zero byte and leaves it out, so the data must be zero-terminated.
unsigned int UTF8Encoding::getByteLength(void const* data) const
{
    return static_cast<unsigned int>(std::strlen(static_cast<char const*>(data)));
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(UTF8Encoding)

} // namespace base::core
