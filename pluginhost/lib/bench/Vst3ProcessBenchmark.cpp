// What the VST3 adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the VST3 test
// plug-in doing nothing but passing its audio, against the same round trip with a
// test-format instance of the same buses and parameters, measured in the same run,
// interleaved block by block. The audio thread's allocations during the VST3 blocks are
// counted. Beside it, the adapter's own time per block in this process against one copy
// of the block's audio, and where that time goes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/core/Exception.h"
#include "plugin/PluginApi.h"
#include "plugin/PluginHost.h"
#include "ProcessRoundTrip.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst3/Vst3PluginApi.h"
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

} // namespace

int main()
{
    // The format registers itself from the library's loader object; naming it links it in.
    Vst3PluginApi::getInstance();
    Adapter adapter;
    adapter.name = "VST3";
    adapter.create = [](PluginHost& host, int32_t id) -> base::core::SmartPtr<PluginInstance> {
        // An instrument, so that it takes the events, journaling nothing.
        std::string const path = testVst3BundlePath();
        std::string const classId = testVst3ClassId("benchnoop");
        setenv("TONVIK_TEST_VST3_CLASSES", "benchnoop|Instrument|evin=1/params=32/quiet", 1);
        base::core::SmartPtr<PluginInstance> instance;
        try {
            instance = host.createPluginInstance(id, PluginApi::VST3, base::core::String(path.c_str()),
                                                 base::core::String(classId.c_str()), 48000, FRAMES, true, 0,
                                                 base::core::String(), base::core::String());
        } catch (base::core::Exception const& e) {
            std::fprintf(stderr, "VST3 process: %s\n", e.getMessage().getStdString().c_str());
            return nullptr;
        }
        if (dynamic_cast<Vst3PluginInstance*>(instance.get()) == nullptr) {
            std::fprintf(stderr, "VST3 process: the VST3 format is not in place\n");
            return nullptr;
        }
        return instance;
    };
    // While the instance still processes, so that the plug-in is called.
    adapter.ownBlockWhileProcessing = true;
    adapter.ownBlockBreakdown = breakdown;
    return run(adapter);
}
