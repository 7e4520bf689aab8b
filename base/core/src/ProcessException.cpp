/*
 * Copies an exception through its base pointer without slicing it.
 */
#include "base/core/ProcessException.h"

namespace base::core {

Exception* ProcessException::clone() const
{
    return new ProcessException(*this);
}

} // namespace base::core
