/*
 * Builds an exception from a message and its own clone of the cause, if there is one, so the
 * original may be destroyed.
 */
#include "base/core/Exception.h"

namespace base::core {

Exception::Exception(String const& message, Exception const* cause)
    : mMessage(message), mCause(cause != nullptr ? cause->clone() : nullptr)
{
}

Exception::~Exception() = default;

} // namespace base::core
