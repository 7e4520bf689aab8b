// What the CLAP adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the no-op CLAP
// test plug-in, against the same round trip with a test-format instance of the same
// buses and parameters, measured in the same run, interleaved block by block. The no-op
// plug-in never looks at its input events, as the test-format instance does no event
// work; beside it, the same plug-in reading all of them shows what the conversion costs. The audio
// thread's allocations during the CLAP blocks are counted. Beside it, the adapter's own
// time per block in this process against one copy of the block's audio.
#include <cstdint>
#include <string>

#include "clap/ClapPluginApi.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/PluginApi.h"
#include "plugin/PluginHost.h"
#include "ProcessRoundTrip.h"
#include "support/TestSupport.h"

namespace {

using namespace process_round_trip;

// The CLAP test plug-in as `pluginId` describes it.
InstanceFactory testPlugin(char const* pluginId)
{
    return [pluginId](PluginHost& host, int32_t id) {
        return createInstance<ClapPluginInstance>(host, id, "CLAP", PluginApi::CLAP,
                                                  testBinaryDirectory() + "/TestClapPlugin.clap", pluginId);
    };
}

} // namespace

int main()
{
    // The format registers itself from the library's loader object; naming it links it in.
    ClapPluginApi::get();
    Adapter adapter;
    adapter.name = "CLAP";
    adapter.create = testPlugin("tonvik.test.noop/ain=2/aout=2/noread");
    adapter.createVariant = testPlugin("tonvik.test.noop/ain=2/aout=2");
    adapter.variantName = "the same plug-in reading its " + std::to_string(EVENTS + PARAMETERS) + " input events";
    return run(adapter);
}
