#pragma once

#include "base/core/Exception.h"

namespace base::core {

// An argument the operation cannot accept.
class InvalidArgumentException : public Exception {
public:
    explicit InvalidArgumentException(String const& message) : Exception(message) {}
    Exception* clone() const override;
};

} // namespace base::core
