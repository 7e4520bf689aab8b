// What the VST3 adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the VST3 test
// plug-in reading all its input events and parameter points as a real plug-in does and
// passing its audio, against the same round trip with a test-format instance of the same
// buses and parameters reading all its records, measured in the same run, interleaved
// block by block: the figure a user gets. Beside it, the same plug-in never looking at
// its input against a test-format instance reading nothing, which shows that an unread
// input costs nothing. The audio thread's allocations during the VST3 blocks are counted.
// Beside them, the adapter's own time per block in this process against one copy of the
// block's audio, what the conversion of the input costs a record, and where the time goes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProcessRoundTrip.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginFormats.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst3/Vst3PluginInstance.h"

namespace {

using namespace process_round_trip;

// The same block without its events, without its parameter records, and with neither.
void breakdown(PluginInstance& instance, uint8_t* block)
{
    double withoutEvents = 0;
    double withoutRecords = 0;
    double empty = 0;
    double ignored = 0;
    fillBlock(block, 0);
    adapterTime(instance, block, withoutEvents, ignored);
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
    adapterTime(instance, block, empty, ignored);
    fillBlock(block);
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
    adapterTime(instance, block, withoutRecords, ignored);
    std::printf("  of it: %.0f ns without the %d events, %.0f ns without the %d parameter records, %.0f ns with neither\n",
                withoutEvents, EVENTS, withoutRecords, PARAMETERS, empty);
}

// The VST3 test plug-in's class `key` of the benchmark's classes.
InstanceFactory testPlugin(char const* key)
{
    return [key](PluginHost& host, int32_t id) {
        // Instruments, so that they take the events, journaling nothing.
        setenv("TONVIK_TEST_VST3_CLASSES",
               "benchnoop|Instrument|evin=1/params=32/quiet/inputs=none;"
               "benchread|Instrument|evin=1/params=32/quiet",
               1);
        return createInstance<Vst3PluginInstance>(host, id, "VST3", PluginApi::VST3, testVst3BundlePath(),
                                                  testVst3ClassId(key));
    };
}

} // namespace

int main()
{
    registerPluginFormats();
    Adapter adapter;
    adapter.name = "VST3";
    adapter.create = testPlugin("benchread");
    adapter.what = "reading all its input events and " + std::to_string(PARAMETERS) + " parameter changes";
    adapter.reads = true;
    adapter.target = 1.15;
    adapter.createNonReading = testPlugin("benchnoop");
    adapter.nonReadingWhat = "never reading them";
    // While the instance still processes, so that the plug-in is called.
    adapter.ownBlockWhileProcessing = true;
    adapter.ownBlockBreakdown = breakdown;
    return run(adapter);
}
