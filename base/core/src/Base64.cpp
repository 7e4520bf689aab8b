/*
 * Turns bytes into padded Base64 text, four characters for every three input bytes, using an
 * alphabet supplied by the caller.
 */
#include "base/core/Base64.h"

#include <cstdio>
#include <cstdlib>

namespace base::core {

// The text is malloc'ed and null-terminated, so the caller releases it with std::free. outLength
// leaves out the terminator and is set even when nullptr is returned. A zero or negative count
// gives an empty text.
char* base64Encode(uint8_t const* data, int32_t count, uint32_t* outLength, char const* alphabet) {
    uint32_t const inputLength = count > 0 ? uint32_t(count) : 0;
    // Rounds up to whole groups: 4 bytes need 8 characters.
    uint32_t const length = 4 * ((inputLength + 2) / 3);
    *outLength = length;
    char* const text = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (text == nullptr) {
        std::puts("ERROR: base64 could not allocate enough memory.");
        std::puts("I must stop because I could not get enough");
        return nullptr;
    }
    char* out = text;
    uint32_t i = 0;
    for (; i + 3 <= inputLength; i += 3) {
        // Bytes 4D 61 6E form 0x4D616E, whose six-bit pieces are the indices 19, 22, 5 and 46.
        uint32_t const group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *out++ = alphabet[(group >> 18) & 0x3F];
        *out++ = alphabet[(group >> 12) & 0x3F];
        *out++ = alphabet[(group >> 6) & 0x3F];
        *out++ = alphabet[group & 0x3F];
    }
    uint32_t const rest = inputLength - i;
    if (rest == 2) {
        uint32_t const group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        *out++ = alphabet[(group >> 18) & 0x3F];
        *out++ = alphabet[(group >> 12) & 0x3F];
        *out++ = alphabet[(group >> 6) & 0x3F];
        *out++ = '=';
    } else if (rest == 1) {
        uint32_t const group = uint32_t(data[i]) << 16;
        *out++ = alphabet[(group >> 18) & 0x3F];
        *out++ = alphabet[(group >> 12) & 0x3F];
        *out++ = '=';
        *out++ = '=';
    }
    *out = '\0';
    return text;
}

} // namespace base::core
