/*
 * Copies the exception to the heap with its concrete type kept.
 */
#include "base/core/InvalidArgumentException.h"

namespace base::core {

Exception* InvalidArgumentException::clone() const
{
    return new InvalidArgumentException(*this);
}

} // namespace base::core
