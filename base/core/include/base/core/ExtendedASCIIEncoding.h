#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// One byte per code point below 256; larger code points fail to encode.
class ExtendedASCIIEncoding : public TextEncoding {
public:
    constexpr ExtendedASCIIEncoding() = default;
    // The shared instance.
    static ExtendedASCIIEncoding const* getInstance();

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(1, 1)
};

} // namespace base::core
