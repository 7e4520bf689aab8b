#pragma once

#include "base/core/Exception.h"

namespace base::core {

// Failure of input or output: a fixed text, often ": " and the system error text.
class IOException : public Exception {
public:
    explicit IOException(String const& message) : Exception(message) {}
    Exception* clone() const override;
};

} // namespace base::core
