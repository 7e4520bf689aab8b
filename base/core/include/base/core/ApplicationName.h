#pragma once

#include "base/core/String.h"

namespace base::core {

// The name of the application, shown by log lines and assertion texts. Empty until
// application start-up sets it, which happens once before other threads exist; read
// from any thread afterwards.
String const& getApplicationName();
void setApplicationName(String const& name);

} // namespace base::core
