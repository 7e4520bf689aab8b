#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/clap/TestClapJournal.h"
#include "support/vst3/TestVst3Ids.h"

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
    char bytes[16];
    testVst3ClassIdBytes(key, controller, bytes);
    return testVst3IdText(bytes);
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
