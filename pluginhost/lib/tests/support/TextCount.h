#pragma once

#include <cstddef>
#include <string>

// How often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t countOf(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}
