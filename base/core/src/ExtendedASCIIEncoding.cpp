/*
 * Maps characters 0x00 to 0xFF to the single byte of the same value and back. One decode and one
 * encode template serve both streams and memory through the entry points generated at the end.
 */
#include "base/core/ExtendedASCIIEncoding.h"

#include <cstring>

#include "EncodingIO.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncodingException.h"

namespace base::core {

namespace {
// Initialised at compile time, so getInstance() also works during the static initialisation of
// other files.
constinit ExtendedASCIIEncoding const sInstance;
}

ExtendedASCIIEncoding const* ExtendedASCIIEncoding::getInstance()
{
    return &sInstance;
}

template <class Reader>
DecodedChars ExtendedASCIIEncoding::decode(Reader& reader) const
{
    return DecodedChars{reader.readByte()};
}

template <class Writer>
void ExtendedASCIIEncoding::encode(Char c, Writer& writer) const
{
    // Tested before any output: 0xE9 is written as one byte, while 0x20AC throws and writes
    // nothing.
    if (c >= 0x100) {
        throw TextEncodingException(
            String(StringBuilder("Character '").append(c).append("' cannot be encoded in Extended ASCII format")));
    }
    writer.writeByte(static_cast<unsigned char>(c));
}

// The data must end in a zero byte, which is not counted.
unsigned int ExtendedASCIIEncoding::getByteLength(void const* data) const
{
    return static_cast<unsigned int>(std::strlen(static_cast<char const*>(data)));
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(ExtendedASCIIEncoding)

} // namespace base::core
