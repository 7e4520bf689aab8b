// What the CLAP adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the CLAP test
// plug-in reading all its input events as a real plug-in does, against the same round
// trip with a test-format instance of the same buses and parameters reading all its
// records, measured in the same run, interleaved block by block: the figure a user gets.
// Beside it, the same plug-in never looking at its input events against a test-format
// instance reading nothing, which shows that an unread input costs nothing. The audio
// thread's allocations during the CLAP blocks are counted. Beside them, the adapter's own
// time per block in this process against one copy of the block's audio, and what the
// conversion of the input costs a record.
#include <cstdint>
#include <string>

#include "ProcessRoundTrip.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginFormats.h"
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
    registerPluginFormats();
    Adapter adapter;
    adapter.name = "CLAP";
    adapter.create = testPlugin("tonvik.test.noop/ain=2/aout=2");
    adapter.what = "reading all its " + std::to_string(EVENTS + PARAMETERS) + " input events";
    adapter.reads = true;
    adapter.target = 1.15;
    adapter.createNonReading = testPlugin("tonvik.test.noop/ain=2/aout=2/noread");
    adapter.nonReadingWhat = "never reading them";
    return run(adapter);
}
