#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// 7-bit ASCII that writes and reads "?" for anything outside it; never fails.
class SafeASCIIEncoding : public TextEncoding {
public:
    constexpr SafeASCIIEncoding() = default;
    // The shared instance.
    static SafeASCIIEncoding const* getInstance();

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(1, 1)
};

} // namespace base::core
