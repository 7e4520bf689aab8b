#pragma once

#include <cstdint>

namespace base::core {

// Sets the calling thread's SSE control register for audio and worker threads: every
// floating-point exception masked, rounding to nearest, plus the given extra bits
// (0x8040: denormal results flushed to zero and denormal inputs read as zero); all
// other bits, the sticky exception flags included, are kept. The destructor puts the
// previous value back. Acts on the calling thread only.
class ScopedFloatingPointMode {
public:
    static constexpr uint32_t kFlushDenormals = 0x8040;     // flush to zero | denormals are zero
    static constexpr uint32_t kMaskAllExceptions = 0x1F80;
    static constexpr uint32_t kRoundingControl = 0x6000;

    explicit ScopedFloatingPointMode(uint32_t extraBits = kFlushDenormals);
    ~ScopedFloatingPointMode();

    ScopedFloatingPointMode(ScopedFloatingPointMode const&) = delete;
    ScopedFloatingPointMode& operator=(ScopedFloatingPointMode const&) = delete;

    // Applies the mode to the calling thread and returns the value it replaced.
    static uint32_t apply(uint32_t extraBits);
    static uint32_t get();
    static void set(uint32_t value);

private:
    uint32_t mSavedMode;
    uint32_t mExtraBits;
};

} // namespace base::core
