#pragma once

#include <cstdint>

namespace base::core {

// The standard base64 alphabet with "-" in place of "/", so that an encoded
// name can be used as a file name.
inline constexpr char const FILE_NAME_SAFE_BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

// Encodes count bytes with the given 64-character alphabet and "=" padding, no
// line breaks. Returns a zero-terminated text from malloc (free() it) and stores
// its length in *outLength; returns null when memory runs out.
char* base64Encode(uint8_t const* data, int32_t count, uint32_t* outLength, char const* alphabet);

} // namespace base::core
