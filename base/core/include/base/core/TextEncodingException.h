#pragma once

#include "base/core/IOException.h"

namespace base::core {

// A character that the chosen encoding cannot write.
class TextEncodingException : public IOException {
public:
    explicit TextEncodingException(String const& message) : IOException(message) {}
    Exception* clone() const override;
};

} // namespace base::core
