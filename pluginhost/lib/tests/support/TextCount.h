#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t countOf(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The lines as one text, each ending in '\n'.
inline std::string joinedLines(std::vector<std::string> const& lines)
{
    std::string text;
    for (std::string const& line : lines) {
        text += line + "\n";
    }
    return text;
}
