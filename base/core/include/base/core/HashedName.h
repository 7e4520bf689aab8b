#pragma once

#include <string>

#include "base/core/String.h"

namespace base::core {

// The 24-character name for a FIFO file of the calling user: the file-name-safe
// base64 of the MD5 digest of the UTF-8 text "<user name>-<text>". Never holds "/".
std::string hashedUserPipeName(String const& text);

} // namespace base::core
