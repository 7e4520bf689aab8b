// How long one block takes the engine through the client: bind an audio context (take
// a free remote audio thread), send the process command for 256 frames on its worker
// pipe to a child host, read the answer, unbind. The baseline is a raw FIFO ping-pong
// between two processes with the same bytes (15 there, 4 back) and the echo at the
// remote audio threads' priority, measured in the same run, interleaved round trip by
// round trip.
// Measured with the no-op CLAP test plug-in, then printed for ZamComp as well.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "FifoPingPong.h"
#include "base/core/Exception.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/client/RemotePluginHostProxy.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "plugin/plugins/PluginApi.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;
using namespace bench;

namespace {

constexpr int FRAMES = 256;

class WaitingReplyHandler : public PluginHostAsyncReplyHandler {
public:
    void onCancelled() override { finish(nullptr, "cancelled"); }
    void onReply(PluginHostReply* reply) override { finish(reply, ""); }
    void onError(String const& message) override { finish(nullptr, message.getStdString()); }

    // The reply, or none with the error in `error`.
    SmartPtr<PluginHostReply> wait(std::string& error)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDone; });
        error = mError;
        return mReply;
    }

private:
    void finish(PluginHostReply* reply, std::string error)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReply = reply;
        mError = std::move(error);
        mDone = true;
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    SmartPtr<PluginHostReply> mReply;
    std::string mError;
    bool mDone = false;
};

class Manager : public RemotePluginHostProxyManager {
public:
    void onPluginHostDied(RemotePluginHostProxy&, String const& reason) override
    {
        std::fprintf(stderr, "client process round trip: the child host died: %s\n", reason.getStdString().c_str());
    }
};

// Prints the figures of one plug-in; false when it could not be measured or a goal is
// missed.
bool measure(bench::FifoPingPong& baseline, RemotePluginHostProxyManager& manager, char const* name,
             std::string const& library, char const* pluginId)
{
    SmartPtr<RemotePluginHostProxy> proxy;
    try {
        proxy = RemotePluginHostProxy::create(nullptr, &manager, String(HOSTRIG_PROGRAM_PATH), String("PluginTest"),
                                              44100, FRAMES, true);
        SmartPtr<WaitingReplyHandler> handler(new WaitingReplyHandler());
        int32_t const id = proxy->createPluginInstance(PluginApi::CLAP, String(library.c_str()), String(pluginId),
                                                       String(), String(), 0, false, 44100, FRAMES, false, 0,
                                                       String("Dummy"), String("Dummy"), handler, nullptr);
        proxy->flushPendingRequests();
        std::string error;
        SmartPtr<PluginHostReply> const reply = handler->wait(error);
        auto* created = dynamic_cast<CreatePluginInstanceReply*>(reply.get());
        if (!created || !created->getIOState()) {
            std::fprintf(stderr, "client process round trip: %s was not created: %s\n", name, error.c_str());
            proxy->shutdown();
            return false;
        }
        SmartPtr<PluginAudioContext> const context = proxy->createAudioContext(id, *created->getIOState(), FRAMES);
        context->setAudioThreadIndex(0);
        context->startProcessing();
        context->setProcessing(true);
        context->clearAudioThreadIndex();

        auto block = [&context] {
            Clock::time_point const start = Clock::now();
            context->setAudioThreadIndex(0);
            context->process(FRAMES, true, false);
            context->clearAudioThreadIndex();
            return bench::elapsedMicros(start);
        };
        std::vector<double> baselineMicros;
        std::vector<double> processMicros;
        baselineMicros.reserve(ROUNDS * ROUND_TRIPS);
        processMicros.reserve(ROUNDS * ROUND_TRIPS);
        // Warmed up alike, then one round trip of each in turns, the first of the two
        // alternating, so that a disturbance of the machine (an interrupt, a neighbour's
        // burst) falls on both alike even at the p99.
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            baseline.once();
            block();
        }
        for (int i = 0; i < ROUNDS * ROUND_TRIPS; ++i) {
            if (i % 2 == 0) {
                baselineMicros.push_back(baseline.once());
            }
            processMicros.push_back(block());
            if (i % 2 != 0) {
                baselineMicros.push_back(baseline.once());
            }
        }
        if (std::find_if(baselineMicros.begin(), baselineMicros.end(), [](double took) { return took < 0; }) !=
            baselineMicros.end()) {
            std::fprintf(stderr, "client process round trip: the FIFO echo is gone\n");
            return false;
        }
        context->setAudioThreadIndex(0);
        context->stopProcessing();
        context->setProcessing(false);
        context->clearAudioThreadIndex();
        proxy->destroyPluginInstance(id);
        proxy->shutdown();

        std::printf("client process round trip through a child host (%s, bind + %d frames + unbind) vs FIFO "
                    "ping-pong between processes, %d round trips each:\n",
                    name, FRAMES, ROUNDS * ROUND_TRIPS);
        return printRatios(processMicros, baselineMicros);
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "client process round trip: %s: %s\n", name, e.getMessage().getStdString().c_str());
        if (proxy) {
            proxy->shutdown();
        }
        return false;
    }
}

} // namespace

int main()
{
    ensureDisplay(); // the X server keeps its own processors
    bench::keepToOneProcessor();
    // Made before any thread, so that the echo is a plain copy of this process.
    bench::FifoPingPong baseline(COMMAND_BYTES, ANSWER_BYTES, bench::FifoPingPong::Echo::PROCESS);
    // As the program's entry does: a write to a child that died fails instead.
    signal(SIGPIPE, SIG_IGN);
    // The engine's shared audio memory, one audio thread as in the test action.
    PluginAudioThreadContextManager::initServer(1);
    SmartPtr<Manager> manager(new Manager());
    bool const noOp = measure(baseline, *manager, "no-op CLAP test plug-in",
                              testBinaryDirectory() + "/TestClapPlugin.clap", "tonvik.test.noop");
    // Informative: a real plug-in's own work is in its figures. The zam plug-ins are
    // i386 libraries.
    if (sizeof(void*) == 4) {
        measure(baseline, *manager, "ZamComp", "/usr/lib/clap/ZamComp.clap", "com.zamaudio.ZamComp");
    }
    PluginAudioThreadContextManager::shutdown();
    return noOp ? 0 : 2;
}
