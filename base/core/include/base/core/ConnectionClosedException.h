#pragma once

#include "base/core/IOException.h"

namespace base::core {

// The peer closed the connection; the message is empty.
class ConnectionClosedException : public IOException {
public:
    ConnectionClosedException() : IOException(String()) {}
    Exception* clone() const override;
};

} // namespace base::core
