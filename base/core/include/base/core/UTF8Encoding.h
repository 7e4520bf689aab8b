#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// UTF-8, the text of every 8-bit boundary. Decoding accepts overlong forms, surrogates
// and values up to 0x1FFFFF as they decode; encoding drops values above 0x10FFFF.
class UTF8Encoding : public TextEncoding {
public:
    constexpr UTF8Encoding() = default;
    // The shared instance.
    static UTF8Encoding const* getInstance();

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(1, 4)
};

} // namespace base::core
