/*
 * Constructs a stream around an inner one and hands encoding and byte order to the base; the
 * shorter constructor picks UTF-8.
 */
#include "base/core/DelegatingInputStream.h"

namespace base::core {

DelegatingInputStream::DelegatingInputStream(InputStream* inner, TextEncoding const* encoding, EndianMode endianMode)
    : AbstractInputStream(encoding, endianMode), mInner(inner)
{
}

DelegatingInputStream::DelegatingInputStream(InputStream* inner, EndianMode endianMode)
    : AbstractInputStream(TextEncoding::getUTF8(), endianMode), mInner(inner)
{
}

} // namespace base::core
