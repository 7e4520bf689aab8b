/*
 * Reads and writes a character as a single 32-bit integer in the byte order of the instance.
 * Values pass through unchanged in both directions, and two constant-initialised instances, one
 * for each byte order, are shared by the callers of getInstance.
 */
#include "base/core/UTF32Encoding.h"

#include "EncodingIO.h"

namespace base::core {

namespace {
constinit UTF32Encoding const sLittleEndian(EndianMode::LittleEndian);
constinit UTF32Encoding const sBigEndian(EndianMode::BigEndian);
} // namespace

UTF32Encoding const* UTF32Encoding::getInstance(EndianMode mode)
{
    return mode == EndianMode::BigEndian ? &sBigEndian : &sLittleEndian;
}

template <class Reader>
DecodedChars UTF32Encoding::decode(Reader& reader) const
{
    return DecodedChars{Char(reader.readInt32(mEndianMode))};
}

template <class Writer>
void UTF32Encoding::encode(Char c, Writer& writer) const
{
    writer.writeInt32(static_cast<unsigned int>(c), mEndianMode);
}

unsigned int UTF32Encoding::getByteLength(void const* data) const
{
    return utf32ByteLen(data);
}

BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS(UTF32Encoding)

} // namespace base::core
