#pragma once

#include "base/core/IOException.h"

namespace base::core {

// The end of a stream came before the data asked for ("End of stream").
class EOSException : public IOException {
public:
    EOSException();
    Exception* clone() const override;
};

} // namespace base::core
