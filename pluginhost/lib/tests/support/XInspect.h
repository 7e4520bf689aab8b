#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

// What a window looks like on the X server, read with the X tools as a user would, and
// waiting for a state (never for a fixed time).

inline bool waitUntil(std::function<bool()> const& condition, int seconds = 10)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string hex(uint32_t id)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%x", id);
    return text;
}

inline std::string xprop(uint32_t window)
{
    return runProcess({"/usr/bin/xprop", "-id", std::to_string(window)}).out;
}

inline ProcessResult xwininfo(uint32_t window, std::string const& option = "-stats")
{
    return runProcess({"/usr/bin/xwininfo", option, "-id", std::to_string(window)});
}

// The number after a label of xwininfo's output ("Width: 400").
inline int xwininfoField(std::string const& text, std::string const& label)
{
    size_t const at = text.find(label);
    return at == std::string::npos ? -99999 : std::atoi(text.c_str() + at + label.size());
}

inline int xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    return runProcess(arguments).status;
}
