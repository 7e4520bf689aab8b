/*
 * Maps each byte to the character of the same number and back, through one shared constant
 * instance.
 */
#include "base/core/Latin1Encoding.h"

#include <cstring>

#include "EncodingIO.h"

namespace base::core {

namespace {
// Constant initialisation makes the instance usable from other files' static constructors.
constinit Latin1Encoding const sInstance;
}

Latin1Encoding const* Latin1Encoding::getInstance()
{
    return &sInstance;
}

template <class Reader>
DecodedChars Latin1Encoding::decode(Reader& reader) const
{
    return DecodedChars{reader.readByte()};
}

template <class Writer>
void Latin1Encoding::encode(Char c, Writer& writer) const
{
    // U+00E9 becomes byte 0xE9, while U+20AC does not fit and becomes '?'.
    writer.writeByte(c < 0x100 ? static_cast<unsigned char>(c) : '?');
}

unsigned int Latin1Encoding::getByteLength(void const* data) const
{
    return static_cast<unsigned int>(std::strlen(static_cast<char const*>(data)));
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(Latin1Encoding)

} // namespace base::core
