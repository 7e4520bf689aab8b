/*
 * Copies a decoding exception to the heap, keeping its concrete type.
 */
#include "base/core/TextDecodingException.h"

namespace base::core {

Exception* TextDecodingException::clone() const
{
    return new TextDecodingException(*this);
}

} // namespace base::core
