#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// ISO 8859-1: one byte per code point below 256; larger code points are written as "?".
class Latin1Encoding : public TextEncoding {
public:
    constexpr Latin1Encoding() = default;
    // The shared instance.
    static Latin1Encoding const* getInstance();

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(1, 1)
};

} // namespace base::core
