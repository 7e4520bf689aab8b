#pragma once

namespace base::core {

// Stops the process for an impossible state: writes the reason and the source location to
// standard error and aborts. Never returns.
[[noreturn]] void abort(const char* message, const char* file, int line);

} // namespace base::core

// A consistency check that stays on in release builds: the plug-in's callers are hosts we
// do not control, and a broken invariant must stop rather than corrupt memory.
#define ONSETRIX_ASSERT(condition)                                                                                     \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::base::core::abort("Illegal state: " #condition, __FILE__, __LINE__);                                     \
    } while (false)
