#pragma once

#include <cstdint>

namespace base::core {

// One Unicode code point. A type of its own (not unsigned int) so that appending a
// character and appending a number never resolve to the same overload. Nothing
// validates it: surrogates, values above 0x10FFFF and 0 may be stored.
using Char = char32_t;

// What every text search of String and StringBuilder reports when nothing matches.
// Reading the character at this index yields 0, so it is a safe index.
inline constexpr unsigned int NOT_FOUND = 0x7FFFFFFF;

// Tab, line feed, carriage return and space; vertical tab and form feed are not.
constexpr bool isWhitespace(Char c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

// Case folding touches only the ASCII letters.
constexpr Char toLowerASCII(Char c)
{
    return (c >= U'A' && c <= U'Z') ? Char(c | 0x20) : c;
}

constexpr Char toUpperASCII(Char c)
{
    return (c >= U'a' && c <= U'z') ? Char(c & ~Char(0x20)) : c;
}

} // namespace base::core
