#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// UTF-32 in one byte order; code points pass unchecked both ways.
class UTF32Encoding : public TextEncoding {
public:
    explicit constexpr UTF32Encoding(EndianMode mode) : mEndianMode(mode) {}
    // The shared instance of the given byte order.
    static UTF32Encoding const* getInstance(EndianMode mode);

    BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(4, 4)

private:
    EndianMode mEndianMode;
};

} // namespace base::core
