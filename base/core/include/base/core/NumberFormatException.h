#pragma once

#include "base/core/Exception.h"

namespace base::core {

// A text that is not a number; the text is kept.
class NumberFormatException : public Exception {
public:
    // Message "Invalid number: " and the text.
    explicit NumberFormatException(String const& text);
    NumberFormatException(String const& message, String const& text) : Exception(message), mText(text) {}

    Exception* clone() const override;
    String const& getText() const noexcept { return mText; }

private:
    String mText;
};

} // namespace base::core
