/*
 * Converts between bytes and characters one for one, putting a question mark for whatever lies
 * outside 7-bit ASCII, so neither direction fails.
 */
#include "base/core/SafeASCIIEncoding.h"

#include <cstring>

#include "EncodingIO.h"

namespace base::core {

namespace {
constinit SafeASCIIEncoding const sInstance;
}

SafeASCIIEncoding const* SafeASCIIEncoding::getInstance()
{
    return &sInstance;
}

template <class Reader>
DecodedChars SafeASCIIEncoding::decode(Reader& reader) const
{
    // 0x41 gives A, while the two UTF-8 bytes 0xC3 0xA9 give two question marks.
    unsigned char b = reader.readByte();
    return DecodedChars{b < 0x80 ? Char(b) : U'?'};
}

template <class Writer>
void SafeASCIIEncoding::encode(Char c, Writer& writer) const
{
    writer.writeByte(c < 0x80 ? static_cast<unsigned char>(c) : '?');
}

unsigned int SafeASCIIEncoding::getByteLength(void const* data) const
{
    // One zero byte ends the text.
    return static_cast<unsigned int>(std::strlen(static_cast<char const*>(data)));
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(SafeASCIIEncoding)

} // namespace base::core
