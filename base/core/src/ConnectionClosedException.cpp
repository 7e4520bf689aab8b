/*
 * Copies the exception onto the heap with its concrete type kept.
 */
#include "base/core/ConnectionClosedException.h"

namespace base::core {

Exception* ConnectionClosedException::clone() const
{
    return new ConnectionClosedException(*this);
}

} // namespace base::core
