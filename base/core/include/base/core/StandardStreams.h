#pragma once

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

namespace base::core {

// The process's standard streams, built during static initialisation before any
// thread starts and kept for the whole process; callers take no reference.
// Standard output and error are thread-safe streams over a 1024-byte buffer that
// flush at every line end; failed writes are dropped. UTF-8, big endian.
OutputStream* getOut();
OutputStream* getError();
// Standard input; one thread at a time.
InputStream* getIn();

} // namespace base::core
