#pragma once

#include <cstdio>
#include <cstring>
#include <string>

// The VST3 test plug-in's class ids, shared by the plug-in and its tests: a class's key in
// ASCII padded with zero bytes to 16; its controller class has the last byte 'C'.
inline void testVst3ClassIdBytes(std::string const& key, bool controller, char bytes[16])
{
    std::memset(bytes, 0, 16);
    std::memcpy(bytes, key.data(), key.size() < 15 ? key.size() : 15);
    if (controller) {
        bytes[15] = 'C';
    }
}

// Sixteen id bytes as 32 upper-case hexadecimal digits, in storage order.
inline std::string testVst3IdText(char const bytes[16])
{
    std::string text;
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(bytes[i]));
        text += digits;
    }
    return text;
}
