/*
 * Maps bytes to code points and back one to one for 7-bit text, and throws in both directions at
 * 0x80 or above rather than substituting a character. Both templates accept any reader or writer
 * that offers readByte or writeByte.
 */
#include "base/core/ASCIIEncoding.h"

#include <cstring>

#include "EncodingIO.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncodingException.h"

namespace base::core {

namespace {
constinit ASCIIEncoding const sInstance;
}

ASCIIEncoding const* ASCIIEncoding::getInstance()
{
    return &sInstance;
}

template <class Reader>
DecodedChars ASCIIEncoding::decode(Reader& reader) const
{
    unsigned char b = reader.readByte();
    if (b >= 0x80) {
        throw TextDecodingException(String(StringBuilder("Invalid ASCII byte: ").append(static_cast<unsigned int>(b), 16)));
    }
    return DecodedChars{b};
}

template <class Writer>
void ASCIIEncoding::encode(Char c, Writer& writer) const
{
    if (c >= 0x80) {
        throw TextEncodingException(
            String(StringBuilder("Character '").append(c).append("' cannot be encoded in ASCII format")));
    }
    writer.writeByte(static_cast<unsigned char>(c));
}

// Counts bytes up to the first zero byte, so the data must be zero-terminated; the terminator
// itself is not counted.
unsigned int ASCIIEncoding::getByteLength(void const* data) const
{
    return static_cast<unsigned int>(std::strlen(static_cast<char const*>(data)));
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(ASCIIEncoding)

} // namespace base::core
