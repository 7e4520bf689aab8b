/*
 * Loads a Vamp plug-in and runs it over a mono signal, gathering the features of output 0 into a
 * HostRun. A run sets the parameters, settles the sizes, initialises, feeds the blocks in order
 * and then drains what the plug-in still holds.
 */
#include "TestHost.h"

#include <vamp-hostsdk/PluginLoader.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace onsetrix_test {

void useVampPath(const std::string& directory)
{
    setenv("VAMP_PATH", directory.c_str(), 1);
}

std::unique_ptr<Vamp::Plugin> loadPlugin(const std::string& key, float sampleRate)
{
    auto* loader = Vamp::HostExt::PluginLoader::getInstance();
    // The flags of 0 ask for no adapters, so the plug-in meets the caller's block and step sizes
    // directly. The loader gives null when it can't load the key.
    return std::unique_ptr<Vamp::Plugin>(loader->loadPlugin(key, sampleRate, 0));
}

HostRun runPlugin(Vamp::Plugin& plugin, const std::vector<float>& samples,
                  const std::map<std::string, float>& parameters, size_t blockSize,
                  size_t stepSize)
{
    // Parameters go in before the preferred sizes are read, since a plug-in may derive those from
    // them.
    for (const auto& [id, value] : parameters)
        plugin.setParameter(id, value);
    if (blockSize == 0)
        blockSize = plugin.getPreferredBlockSize();
    if (stepSize == 0)
        stepSize = plugin.getPreferredStepSize() ? plugin.getPreferredStepSize() : blockSize;
    if (!plugin.initialise(1, stepSize, blockSize))
        throw std::runtime_error("initialise failed");

    const auto rate = static_cast<unsigned int>(plugin.getInputSampleRate());
    HostRun run;
    const auto collect = [&](const Vamp::Plugin::FeatureSet& set) {
        auto it = set.find(0);
        if (it == set.end() || it->second.empty())
            return false;
        for (const auto& feature : it->second) {
            run.times.push_back(feature.timestamp.sec + feature.timestamp.nsec * 1e-9);
            // The 0 stands in for a feature without values and keeps times and values the same
            // length.
            run.values.push_back(feature.values.empty() ? 0.0f : feature.values[0]);
        }
        return true;
    };
    std::vector<float> block(blockSize);
    bool first = true;
    for (size_t frame = 0; frame < samples.size(); frame += stepSize) {
        const size_t count = std::min(blockSize, samples.size() - frame);
        // The buffer is reused, so without this a short block would end in samples of the previous
        // one.
        std::fill(block.begin(), block.end(), 0.0f);
        std::copy_n(samples.begin() + long(frame), count, block.begin());
        const float* channels[1] = {block.data()};
        const bool had = collect(plugin.process(channels, Vamp::RealTime::frame2RealTime(long(frame), rate)));
        if (first)
            run.firstCallHadFeatures = had;
        first = false;
        run.featureCallsWithOutput += had ? 1 : 0;
    }
    collect(plugin.getRemainingFeatures());
    return run;
}

} // namespace onsetrix_test
