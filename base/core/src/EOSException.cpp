/*
 * Gives end-of-stream failures a fixed message and a type-preserving heap copy.
 */
#include "base/core/EOSException.h"

namespace base::core {

EOSException::EOSException() : IOException("End of stream")
{
}

Exception* EOSException::clone() const
{
    return new EOSException(*this);
}

} // namespace base::core
