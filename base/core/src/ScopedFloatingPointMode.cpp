/*
 * Changes the thread's SSE control register for the lifetime of an object and restores it in the
 * destructor, so nested objects must end in reverse order.
 */
#include "base/core/ScopedFloatingPointMode.h"

#include <immintrin.h>

namespace base::core {

ScopedFloatingPointMode::ScopedFloatingPointMode(uint32_t extraBits) : mSavedMode(apply(extraBits)), mExtraBits(extraBits) {}

ScopedFloatingPointMode::~ScopedFloatingPointMode()
{
    set(mSavedMode);
}

uint32_t ScopedFloatingPointMode::get()
{
    return _mm_getcsr();
}

void ScopedFloatingPointMode::set(uint32_t value)
{
    _mm_setcsr(value);
}

uint32_t ScopedFloatingPointMode::apply(uint32_t extraBits)
{
    // Read before both writes, because this is the value the destructor puts back.
    uint32_t previous = get();
    set(previous | extraBits | kMaskAllExceptions);
    set(get() & ~kRoundingControl);
    return previous;
}

} // namespace base::core
