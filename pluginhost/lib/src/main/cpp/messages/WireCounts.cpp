/*
 * Reads element counts and refuses negative ones with an IOException, so that callers can use the
 * result as a size or a loop bound. Zero is a valid count.
 */
#include "plugin/messages/WireCounts.h"

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/StringBuilder.h"

namespace {

// Serves both widths: a 16-bit count of -1 widens to -1 and is reported as such.
[[noreturn]] void refuseCount(int32_t count)
{
    throw base::core::IOException(base::core::String(base::core::StringBuilder("Negative element count: ").append(count)));
}

} // namespace

int32_t readWireCount(base::core::InputStream& in)
{
    int32_t const count = in.readInt32();
    if (count < 0) {
        refuseCount(count);
    }
    return count;
}

int16_t readWireCount16(base::core::InputStream& in)
{
    int16_t const count = in.readInt16();
    if (count < 0) {
        refuseCount(count);
    }
    return count;
}
