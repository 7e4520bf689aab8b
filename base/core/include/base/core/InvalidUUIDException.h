#pragma once

#include "base/core/Exception.h"

namespace base::core {

// A text that is not the 36-character form of a UUID; the text is kept.
class InvalidUUIDException : public Exception {
public:
    // Message "Invalid UUID: " and the text.
    explicit InvalidUUIDException(String const& text);

    Exception* clone() const override;
    String const& getUUID() const noexcept { return mUUID; }

private:
    String mUUID;
};

} // namespace base::core
