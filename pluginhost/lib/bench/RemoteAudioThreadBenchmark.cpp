// How long one process command takes through a remote audio thread: the engine side
// writes the command on the worker pipe, the host's audio thread looks the instance
// up, binds its context to the block, calls a plug-in that does nothing and answers.
// The baseline is a raw FIFO ping-pong between two threads with the same message
// sizes (15 bytes there, 4 back) and an echo thread at the audio threads' priority,
// measured in the same run, interleaved in rounds.

#include <cstdio>
#include <vector>

#include "FifoPingPong.h"
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"

using namespace bench;

namespace {

constexpr int FRAMES = 64;

} // namespace

int main()
{
    ensureDisplay(); // the X server keeps its own processors
    keepToOneProcessor();
    TestPluginApi::registerAll();
    base::core::SmartPtr<PluginHost> host;
    try {
        host = PluginHost::create();
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "remote audio thread: no X display (%s)\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    int result = 0;
    {
        TestEngine engine(1);
        base::core::SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
        if (!handler) {
            std::fprintf(stderr, "remote audio thread: the host end did not connect\n");
            return 1;
        }
        TestFormat::createAndFinish(*host, *handler, 1, "test.quiet");
        handler->startAudioThread(0);
        engine.acceptWorker(0);
        engine.command(0, 0, 0, 1);

        FifoPingPong baseline(COMMAND_BYTES, ANSWER_BYTES, FifoPingPong::Echo::THREAD);
        std::vector<double> baselineMicros;
        std::vector<double> processMicros;
        // The engine keeps a worker pipe's streams, as the client's audio-thread proxy does.
        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        for (int round = 0; round < ROUNDS; ++round) {
            baseline.run(ROUND_TRIPS, baselineMicros);
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                Clock::time_point const start = Clock::now();
                out.writeByte(3);
                out.writeInt32(0);
                out.writeInt32(1);
                out.writeInt32(FRAMES);
                out.writeBool(false);
                out.writeBool(false);
                out.flush();
                in.readInt32();
                processMicros.push_back(elapsedMicros(start));
            }
        }
        engine.command(0, 1, 0, 1);

        std::printf("process round trip through a remote audio thread (no-op instance, %d frames) vs FIFO ping-pong, "
                    "%d round trips each:\n",
                    FRAMES, ROUNDS * ROUND_TRIPS);
        result = printRatios(processMicros, baselineMicros) ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        host->destroyPluginInstance(*host->getPluginInstance(1));
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}
