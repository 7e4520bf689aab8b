// What the CLAP adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the no-op CLAP
// test plug-in, against the same round trip with a test-format instance of the same
// buses and parameters, measured in the same run, interleaved in rounds. The audio
// thread's allocations during the CLAP blocks are counted. Beside it, the adapter's own
// time per block in this process against one copy of the block's audio.
#include <cstdio>
#include <string>

#include "base/core/Exception.h"
#include "clap/ClapPluginApi.h"
#include "plugin/PluginApi.h"
#include "plugin/PluginHost.h"
#include "support/TestSupport.h"
#include "ProcessRoundTrip.h"

int main()
{
    // The format registers itself from the library's loader object; naming it links it in.
    ClapPluginApi::get();
    process_round_trip::Adapter adapter;
    adapter.name = "CLAP";
    adapter.create = [](PluginHost& host, int32_t id) -> base::core::SmartPtr<PluginInstance> {
        std::string const path = testBinaryDirectory() + "/TestClapPlugin.clap";
        try {
            return host.createPluginInstance(id, PluginApi::CLAP, base::core::String(path.c_str()),
                                             base::core::String("tonvik.test.noop/ain=2/aout=2"), 48000,
                                             process_round_trip::FRAMES, true, 0, base::core::String(),
                                             base::core::String());
        } catch (base::core::Exception const& e) {
            std::fprintf(stderr, "CLAP process: %s\n", e.getMessage().getStdString().c_str());
            return nullptr;
        }
    };
    return process_round_trip::run(adapter);
}
