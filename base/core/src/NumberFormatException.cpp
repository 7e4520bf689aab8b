/*
 * Reports text that could not be read as a number and keeps that text beside the message built
 * from it.
 */
#include "base/core/NumberFormatException.h"

#include "base/core/StringBuilder.h"

namespace base::core {

NumberFormatException::NumberFormatException(String const& text)
    : Exception(String(StringBuilder("Invalid number: ").append(text))), mText(text)
{
}

Exception* NumberFormatException::clone() const
{
    return new NumberFormatException(*this);
}

} // namespace base::core
