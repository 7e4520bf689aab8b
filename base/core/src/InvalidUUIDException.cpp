/*
 * Keeps the rejected text both inside the message and separately in mUUID; clone copies both.
 */
#include "base/core/InvalidUUIDException.h"

#include "base/core/StringBuilder.h"

namespace base::core {

InvalidUUIDException::InvalidUUIDException(String const& text)
    : Exception(String(StringBuilder("Invalid UUID: ").append(text))), mUUID(text)
{
}

Exception* InvalidUUIDException::clone() const
{
    return new InvalidUUIDException(*this);
}

} // namespace base::core
