#pragma once

#include <cstddef>
#include <cstdint>

#include "base/core/MemoryInputStream.h"

// FuzzSupport.cpp gives every target its LLVMFuzzerInitialize: standard output (where
// the readers log) goes nowhere, and the message registries are filled.
namespace fuzzsupport {

// Big endian, as the engine connection writes it.
inline base::core::MemoryInputStream input(uint8_t const* data, size_t size,
                                           base::core::EndianMode mode = base::core::EndianMode::BigEndian)
{
    return base::core::MemoryInputStream(data, static_cast<uint32_t>(size), nullptr, mode);
}

// The path of a file of the target's own (in a new directory under /tmp, named `name`),
// removed with its directory when the process exits. The same path on every call.
char const* temporaryFile(char const* name);

// Writes the file or ends the process with the system's reason: a target that cannot
// write its own file has no input to run.
void writeFile(char const* path, void const* data, size_t size);

} // namespace fuzzsupport
