#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// 7-bit ASCII; anything else fails in both directions.
class ASCIIEncoding : public TextEncoding {
public:
    constexpr ASCIIEncoding() = default;
    // The shared instance.
    static ASCIIEncoding const* getInstance();

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(1, 1)
};

} // namespace base::core
