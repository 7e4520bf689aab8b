#include "base/core/SystemError.h"

#include <cerrno>
#include <cstring>

namespace base::core {

String getSystemError()
{
    return getSystemError(errno);
}

String getSystemError(int errorNumber)
{
    char buffer[256];
    // The GNU form: returns the text, which may or may not live in the buffer.
    char const* const text = strerror_r(errorNumber, buffer, sizeof(buffer));
    return String(text);
}

} // namespace base::core
