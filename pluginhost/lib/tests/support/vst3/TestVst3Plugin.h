#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/clap/TestClapJournal.h"

// Where the VST3 test plug-in's bundles lie (built next to the test binaries) and the ids
// of its classes (TestVst3Plugin.cpp lists them with their behaviours).

// "TestVst3Plugin" gives <test binaries>/TestVst3Plugin.vst3.
inline std::string testVst3BundlePath(std::string const& name = "TestVst3Plugin")
{
    return testBinaryDirectory() + "/" + name + ".vst3";
}

// The module file inside a bundle, for this build's architecture.
inline std::string testVst3ModulePath(std::string const& name = "TestVst3Plugin")
{
#if defined(__i386__)
    char const* const architecture = "i686-linux";
#else
    char const* const architecture = "x86_64-linux";
#endif
    return testVst3BundlePath(name) + "/Contents/" + architecture + "/" + name + ".so";
}

// The 32-digit text id of a class key ("single"); with controller, of its controller class.
inline std::string testVst3ClassId(std::string const& key, bool controller = false)
{
    unsigned char bytes[16] = {};
    std::memcpy(bytes, key.data(), key.size() < 15 ? key.size() : 15);
    if (controller) {
        bytes[15] = 'C';
    }
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// The call journal of a VST3 test plug-in bundle.
class TestVst3Journal : public TestClapJournal {
public:
    explicit TestVst3Journal(std::string const& name = "TestVst3Plugin") : TestClapJournal(testVst3ModulePath(name), "tonvikTestVst3") {}

    // The lines that hold a text anywhere.
    std::vector<std::string> linesContaining(std::string const& part) const
    {
        std::vector<std::string> found;
        for (std::string const& line : lines()) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
};
