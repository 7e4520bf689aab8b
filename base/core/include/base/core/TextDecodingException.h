#pragma once

#include "base/core/IOException.h"

namespace base::core {

// Bytes that are not valid text in the chosen encoding.
class TextDecodingException : public IOException {
public:
    explicit TextDecodingException(String const& message) : IOException(message) {}
    Exception* clone() const override;
};

} // namespace base::core
