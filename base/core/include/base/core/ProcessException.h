#pragma once

#include "base/core/Exception.h"

namespace base::core {

// Failure to run a program.
class ProcessException : public Exception {
public:
    explicit ProcessException(String const& message) : Exception(message) {}
    Exception* clone() const override;
};

} // namespace base::core
