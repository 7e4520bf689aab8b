#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// UTF-16 in one byte order. A high surrogate without its low partner decodes as a code
// point of its own; no unit is ever lost.
class UTF16Encoding : public TextEncoding {
public:
    explicit constexpr UTF16Encoding(EndianMode mode) : mEndianMode(mode) {}
    // The shared instance of the given byte order.
    static UTF16Encoding const* getInstance(EndianMode mode);

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(2, 2)

private:
    EndianMode mEndianMode;
};

} // namespace base::core
