/*
 * Prints the failed condition with its source location and flushes it before the process aborts.
 */
#include "core/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace base::core {

void abort(const char* message, const char* file, int line)
{
    std::fprintf(stderr, "%s (%s:%d)\n", message, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace base::core
