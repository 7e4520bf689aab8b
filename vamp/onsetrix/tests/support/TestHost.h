#pragma once

#include <vamp-hostsdk/Plugin.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace onsetrix_test {

// A small Vamp host on the host SDK's PluginLoader: loads a plug-in by key from the
// directories in VAMP_PATH, sets parameters and feeds it audio block by block.
struct HostRun {
    std::vector<double> times;  // seconds, output 0
    std::vector<float> values;  // first value of each feature
    int featureCallsWithOutput = 0; // process() calls that answered features
    bool firstCallHadFeatures = false;
};

// Points the loader at `directory` (before the first load in the process).
void useVampPath(const std::string& directory);

std::unique_ptr<Vamp::Plugin> loadPlugin(const std::string& key, float sampleRate);

// Initialises with one channel and the given sizes (0 = the plug-in's preferred ones),
// sets `parameters`, processes `samples` (the last block padded with zeros) and collects
// the remaining features. Throws std::runtime_error when initialise fails.
HostRun runPlugin(Vamp::Plugin& plugin, const std::vector<float>& samples,
                  const std::map<std::string, float>& parameters = {}, size_t blockSize = 0,
                  size_t stepSize = 0);

} // namespace onsetrix_test
