#pragma once

// Runs the stand-in engine as a process of its own (tests/process) and says how it ended.

#include <unistd.h>

#include <string>
#include <vector>

#include "support/ChildRun.h"

namespace testsetup {

inline base::core::testing::ChildResult runEngineProcess(std::vector<std::string> arguments, double timeLimitSeconds = 60.0)
{
    arguments.insert(arguments.begin(), PCMLINK_ENGINE_PROCESS_PATH);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return base::core::testing::runInChild(
        [&argv] {
            execv(argv[0], argv.data());
            return 127;
        },
        timeLimitSeconds);
}

// The lines of `text` that hold `needle`, for a failure message.
inline std::string linesWith(std::string const& text, std::string const& needle)
{
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) {
            lines += line;
        }
        start = end;
    }
    return lines;
}

} // namespace testsetup
