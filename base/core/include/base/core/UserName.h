#pragma once

#include "base/core/String.h"

namespace base::core {

// The login name of the real user, else $USER, else "unnamed_user". Never fails.
String getUserName();

} // namespace base::core
