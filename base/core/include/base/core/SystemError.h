#pragma once

#include "base/core/String.h"

namespace base::core {

// The system's text for the current errno, or for the given error number.
String getSystemError();
String getSystemError(int errorNumber);

} // namespace base::core
