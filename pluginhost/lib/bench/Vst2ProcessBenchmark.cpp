// What the VST2 adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the VST2 test
// plug-in doing nothing, against the same round trip with a test-format instance of the
// same buses and parameters, measured in the same run, interleaved block by block. The audio
// thread's allocations during the VST2 blocks are counted, and a block of 600 events
// must grow the thread's event list once. Beside it, the adapter's own time per block in
// this process against one copy of the block's audio.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessRoundTrip.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginFormats.h"
#include "support/TestSupport.h"
#include "support/WatchedAllocations.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2PluginInstance.h"

namespace {

constexpr int GROWING_EVENTS = 600;
constexpr int GROWING_BLOCKS = 1000;

// More events than the list holds, block after block: it grows once, to twice its room
// (through realloc, which the operator new count does not see), and never again.
bool growsOnce(base::core::OutputStream& out, base::core::InputStream& in, uint8_t* block, pthread_t audioThread)
{
    uint32_t const before = Vst2EventBuffer::getThreadBuffer(0)->getCapacity();
    process_round_trip::fillBlock(block, GROWING_EVENTS);
    std::vector<double> micros;
    watched_allocations::watch(audioThread);
    process_round_trip::roundTrips(out, in, 2, GROWING_BLOCKS, micros);
    watched_allocations::watch(0);
    int const allocations = watched_allocations::count();
    uint32_t const after = Vst2EventBuffer::getThreadBuffer(0)->getCapacity();
    std::printf("  %d events in a block, %d times: event list room %u -> %u, %d further allocations, target one "
                "growth to %u and none\n",
                GROWING_EVENTS, GROWING_BLOCKS, before, after, allocations, 2 * before);
    return after == 2 * before && allocations == 0;
}

} // namespace

int main()
{
    registerPluginFormats();
    process_round_trip::Adapter adapter;
    adapter.name = "VST2";
    adapter.what = "doing nothing";
    adapter.create = [](PluginHost& host, int32_t id) {
        // A synth, so that it takes the events, journaling nothing.
        setenv("TEST_VST2_CONFIG", "flags=272;params=32;quiet=1", 1);
        return process_round_trip::createInstance<Vst2PluginInstance>(
            host, id, "VST2", PluginApi::VST2, testBinaryDirectory() + "/TestVst2Plugin.so", std::string());
    };
    adapter.extra = growsOnce;
    return process_round_trip::run(adapter);
}
