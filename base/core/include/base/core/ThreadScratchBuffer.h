#pragma once

#include <cstdint>

namespace base::core {

// The calling thread's growable scratch buffer, grown (new bytes zero) to at
// least size bytes. It never shrinks and keeps its contents; the pointer stays
// valid until a later call grows it or the thread ends. Calling thread only.
std::uint8_t* getThreadScratchBuffer(std::uint32_t size);

} // namespace base::core
