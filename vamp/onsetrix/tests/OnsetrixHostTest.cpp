// The built library as hosts see it: its export list, Debian's vamp-simple-host, and a host
// of our own on the host SDK that sets parameters.
#include "TestAudio.h"
#include "TestHost.h"

#include <gtest/gtest.h>
#include <vamp/vamp.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace onsetrix_test {
namespace {

// A status of -1 means that no command ran or its status could not be had, and the simple-host
// tests skip on it. Otherwise it is the raw wait status from pclose, where exit code 1 reads as
// 256, so compare it with 0 only.
struct CommandResult {
    int status = -1;
    std::string output;
};

// The command goes through the shell, so callers put single quotes around paths and may prefix
// variable assignments.
CommandResult runCommand(const std::string& command)
{
    CommandResult result;
    // popen hands over standard output alone; the redirection adds error text, which the
    // assertions then show on failure.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t got;
    // Reading goes on to the end of the stream before pclose, so a command with much output cannot
    // block on a full pipe. The buffer is not null-terminated, hence the append by count.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    result.status = pclose(pipe);
    return result;
}

class OnsetrixHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPluginDir = ONSETRIX_PLUGIN_DIR;
        mPluginFile = mPluginDir + "/onsetrix1.so";
        // This serves the plug-ins loaded into this process; simpleHost sets VAMP_PATH for its
        // child in the command itself.
        useVampPath(mPluginDir);
    }

    // vamp-simple-host with our plug-in directory; a sanitized plug-in needs the ASan
    // runtime loaded first into that uninstrumented program.
    CommandResult simpleHost(const std::string& arguments) const
    {
        const std::string host = ONSETRIX_SIMPLE_HOST;
        // CMake's find_program leaves a value ending in NOTFOUND when the program is absent. The
        // default result keeps status -1, which callers turn into a skip.
        if (host.empty() || host.find("NOTFOUND") != std::string::npos)
            return {};
        std::string command = "VAMP_PATH='" + mPluginDir + "' ";
        // The assignments stand before the host's name, so they apply to that program and not to
        // the shell starting it. Without detect_leaks=0, a leak found at exit would make the
        // status nonzero and fail the tests that expect 0.
        const std::string preload = ONSETRIX_HOST_PRELOAD;
        if (!preload.empty())
            command += "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 ";
        return runCommand(command + "'" + host + "' " + arguments);
    }

    std::string mPluginDir;
    std::string mPluginFile;
};

// The export list is checked twice: by exact name through nm, then by count through readelf, which
// also shows the binding of each symbol.
TEST_F(OnsetrixHostTest, ExportsOnlyTheVersionedDescriptorFunction)
{
    const CommandResult nm = runCommand("nm -D --defined-only '" + mPluginFile + "'");
    ASSERT_EQ(nm.status, 0) << nm.output;
    std::istringstream lines(nm.output);
    std::vector<std::string> symbols;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // A line with fewer than three fields leaves the name empty and is skipped. nm sorts by
        // name, which gives the order expected below.
        if (!name.empty())
            symbols.push_back(type + " " + name);
    }
    // The version definition itself shows as an absolute symbol.
    EXPECT_EQ(symbols, (std::vector<std::string>{"A ONSETRIX_ABI_1.0",
                                                  "T vampGetPluginDescriptor@@ONSETRIX_ABI_1.0"}));

    const CommandResult readelf = runCommand("readelf -W --dyn-syms '" + mPluginFile + "'");
    ASSERT_EQ(readelf.status, 0);
    int globalDefined = 0;
    std::istringstream table(readelf.output);
    // Weak symbols count too, since other libraries can bind to them just as to global ones.
    // Undefined entries are imports, and the absolute one is the version definition, so the entry
    // function alone should remain. The -W option keeps each symbol on a single line, which this
    // search relies on.
    for (std::string line; std::getline(table, line);)
        if ((line.find(" GLOBAL ") != std::string::npos || line.find(" WEAK ") != std::string::npos) &&
            line.find(" UND ") == std::string::npos && line.find(" ABS ") == std::string::npos)
            ++globalDefined;
    EXPECT_EQ(globalDefined, 1) << readelf.output;
}

TEST_F(OnsetrixHostTest, DescriptorAnswersIndexZeroOnly)
{
    void* library = dlopen(mPluginFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // dlvsym asks for the name under this exact version, so a library exporting the function under
    // another version fails here.
    auto* entry = reinterpret_cast<VampGetPluginDescriptorFunction>(
        dlvsym(library, "vampGetPluginDescriptor", "ONSETRIX_ABI_1.0"));
    ASSERT_NE(entry, nullptr);
    // The arguments are the host's API version and the plug-in index. Version 0 is refused even
    // for the valid index 0, and index 1 returns null, which is how a host learns that the list
    // has ended.
    EXPECT_EQ(entry(0, 0), nullptr);
    EXPECT_EQ(entry(2, 1), nullptr);
    // The descriptor may lie in the library's own memory, so its fields are read before dlclose.
    const VampPluginDescriptor* descriptor = entry(2, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->identifier, "Onsetrix1");
    EXPECT_STREQ(descriptor->name, "Onsetrix 1");
    EXPECT_EQ(descriptor->pluginVersion, 2);
    EXPECT_EQ(descriptor->vampApiVersion, 2u);
    dlclose(library);
}

TEST_F(OnsetrixHostTest, SimpleHostListsIdentityParametersAndOutput)
{
    const CommandResult result = simpleHost("--list-full");
    if (result.status == -1)
        GTEST_SKIP() << "vamp-simple-host is not installed";
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    // Each entry is one run of adjacent lines that must appear exactly, spacing and line breaks
    // included. Text between the entries is not checked, nor is their order.
    for (const char* expected : {
             "Onsetrix 1\n----------\n - Identifier:         onsetrix1:Onsetrix1\n"
             " - Plugin Version:     2\n - Vamp API Version:   2\n - Maker:              \"Tonvik GmbH\"\n",
             " - Description:        \"Detect transients\"\n - Input Domain:       Time Domain\n"
             " - Default Step Size:  0\n - Default Block Size: 65536\n - Minimum Channels:   1\n"
             " - Maximum Channels:   1\n",
             "Parameter 1: \"Attack Threshold\"\n - Identifier:         RaiseThreshold\n"
             " - Description:        \"\"\n - Unit:               %\n - Range:              0 -> 100\n"
             " - Default:            12\n",
             "Parameter 2: \"Noise Floor\"\n - Identifier:         NoiseFloor\n"
             " - Description:        \"Level in decibels required for an onset to be considered as detected.\"\n"
             " - Unit:               dB\n - Range:              -100 -> -20\n - Default:            -60\n",
             "Output 1: \"Transients\"\n - Identifier:         transients\n"
             " - Description:        \"The locations of transients and their drum classifier responses\"\n"
             " - Default Bin Count:  1\n - Sample Type:        Variable Sample Rate\n",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << out;
}

TEST_F(OnsetrixHostTest, SimpleHostPrintsTheTransientsOfASoundFile)
{
    const TestSignal signal = makeOnsetSignal(OnsetKind::NoiseBurst, 12.0, 77);
    // mkstemps rewrites the six X characters in place, so this must be a writable array; the 4 is
    // the length of the ".wav" suffix to leave alone.
    char path[] = "/tmp/onsetrix-host-test-XXXXXX.wav";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    // Only the reserved name is needed from here on, as writeWav is given the path.
    close(fd);
    writeWav(path, signal.samples, int(signal.sampleRate));
    const CommandResult result = simpleHost(std::string("onsetrix1:Onsetrix1:transients '") + path + "'");
    // Removal comes before the skip and the assertions, so leaving the test at those points does
    // not leave the file behind.
    std::remove(path);
    if (result.status == -1)
        GTEST_SKIP() << "vamp-simple-host is not installed";
    ASSERT_EQ(result.status, 0) << result.output;

    // Lines of the form " 1.234567890: 0.5 ".
    const std::regex line(R"(^ *([0-9]+\.[0-9]+): ([-0-9.e]+) *$)");
    std::vector<double> times;
    std::istringstream lines(result.output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        // The whole line must match, so other text from the host, error output included, is passed
        // over. The sample line above gives time 1.234567890 and value 0.5.
        if (std::regex_match(text, match, line)) {
            times.push_back(std::stod(match[1]));
            const double value = std::stod(match[2]);
            // The default threshold of 12 % is 0.12 as a strength, and 2.0 is the largest strength
            // reported.
            EXPECT_GT(value, 0.12);
            EXPECT_LE(value, 2.0);
        }
    }
    std::vector<double> truth;
    for (int64_t frame : signal.onsets)
        truth.push_back(double(frame) / signal.sampleRate);
    const OnsetScore score = scoreOnsets(truth, times);
    // These also cover output in which no line matched: the loop would then have checked nothing,
    // but the onsets would count as missed.
    EXPECT_EQ(score.missed, 0) << result.output;
    EXPECT_EQ(score.spurious, 0) << result.output;
}

// Parameters set through the host SDK reach the detector: a higher attack threshold
// drops the weaker onsets, a higher floor hides the quiet ones.
TEST_F(OnsetrixHostTest, OwnHostSetsParameters)
{
    const TestSignal signal = makeOnsetSignal(OnsetKind::Click, 20.0, 31);
    auto plugin = loadPlugin("onsetrix1:Onsetrix1", signal.sampleRate);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->getIdentifier(), "Onsetrix1");
    EXPECT_EQ(plugin->getParameter("NoiseFloor"), -60.0f);
    const HostRun defaults = runPlugin(*plugin, signal.samples);
    // Features come one block late, so the first process call must return none.
    EXPECT_FALSE(defaults.firstCallHadFeatures);
    EXPECT_EQ(defaults.times.size(), signal.onsets.size());

    // No strength exceeds 2, so starting there lets the minimum come from the values themselves.
    float weakest = 2.0f;
    for (float v : defaults.values)
        weakest = std::min(weakest, v);
    auto strict = loadPlugin("onsetrix1:Onsetrix1", signal.sampleRate);
    // Strengths are fractions and the parameter is a percentage: a weakest onset of 0.30 gives a
    // threshold of 31, just enough to drop that onset.
    const HostRun fewer = runPlugin(*strict, signal.samples, {{"RaiseThreshold", weakest * 100.0f + 1.0f}});
    EXPECT_EQ(strict->getParameter("RaiseThreshold"), weakest * 100.0f + 1.0f);
    EXPECT_LT(fewer.times.size(), defaults.times.size());
    for (float v : fewer.values)
        EXPECT_GT(v, weakest);

    // A new instance with the default attack threshold, so that the floor is the only setting that
    // differs from the first run. -20 dB is the top of the advertised range; the test asks for
    // fewer onsets, not for none.
    auto deaf = loadPlugin("onsetrix1:Onsetrix1", signal.sampleRate);
    const HostRun none = runPlugin(*deaf, signal.samples, {{"NoiseFloor", -20.0f}});
    EXPECT_EQ(deaf->getParameter("NoiseFloor"), -20.0f);
    EXPECT_LT(none.times.size(), defaults.times.size());
}

} // namespace
} // namespace onsetrix_test
