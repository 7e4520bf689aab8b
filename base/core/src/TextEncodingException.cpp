/*
 * Copies an encoding exception to the heap, keeping its concrete type.
 */
#include "base/core/TextEncodingException.h"

namespace base::core {

Exception* TextEncodingException::clone() const
{
    return new TextEncodingException(*this);
}

} // namespace base::core
