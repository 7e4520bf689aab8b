/*
 * Copies the exception to the heap, keeping its concrete type behind the base pointer.
 */
#include "base/core/IOException.h"

namespace base::core {

Exception* IOException::clone() const
{
    return new IOException(*this);
}

} // namespace base::core
