// How long one process command takes through a remote audio thread: the engine side
// writes the command on the worker pipe, the host's audio thread looks the instance
// up, binds its context to the block, calls a plug-in that does nothing and answers.
// The baseline is a raw FIFO ping-pong between two threads with the same message
// sizes (19 bytes there, 4 back) and an echo thread at the audio threads' priority,
// measured in the same run, interleaved in rounds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/Thread.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/RemotePluginHostProxyHandler.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"

namespace {

// Many short rounds, so that a disturbance of the machine falls on both alike.
constexpr int ROUNDS = 50;
constexpr int ROUND_TRIPS = 1000; // per round
constexpr int FRAMES = 64;
constexpr std::size_t COMMAND_BYTES = 19;
constexpr std::size_t ANSWER_BYTES = 4;

using Clock = std::chrono::steady_clock;

double elapsedMicros(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

bool readFully(int fd, char* buffer, std::size_t count)
{
    while (count > 0) {
        ssize_t const got = read(fd, buffer, count);
        if (got <= 0) {
            return false;
        }
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Two FIFOs and an echo thread that answers every command with 4 bytes.
class FifoPingPong {
public:
    FifoPingPong()
    {
        char directory[] = "/tmp/hostrig-bench-XXXXXX";
        mDirectory = mkdtemp(directory);
        std::string const there = mDirectory + "/there";
        std::string const back = mDirectory + "/back";
        mkfifo(there.c_str(), 0600);
        mkfifo(back.c_str(), 0600);
        mEcho = std::thread([there, back] {
            // The remote audio threads' priority: the comparison is of the paths, not
            // of scheduling classes.
            base::core::Thread::setThreadPriority(1);
            int const in = open(there.c_str(), O_RDONLY);
            int const out = open(back.c_str(), O_WRONLY);
            char command[COMMAND_BYTES];
            char answer[ANSWER_BYTES] = {};
            while (readFully(in, command, sizeof(command))) {
                if (write(out, answer, sizeof(answer)) != static_cast<ssize_t>(sizeof(answer))) {
                    break;
                }
            }
            close(in);
            close(out);
        });
        mOut = open(there.c_str(), O_WRONLY);
        mIn = open(back.c_str(), O_RDONLY);
    }

    ~FifoPingPong()
    {
        close(mOut);
        mEcho.join();
        close(mIn);
        unlink((mDirectory + "/there").c_str());
        unlink((mDirectory + "/back").c_str());
        rmdir(mDirectory.c_str());
    }

    void run(std::vector<double>& micros)
    {
        char command[COMMAND_BYTES] = {3};
        char answer[ANSWER_BYTES];
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            Clock::time_point const start = Clock::now();
            if (write(mOut, command, sizeof(command)) != static_cast<ssize_t>(sizeof(command)) ||
                !readFully(mIn, answer, sizeof(answer))) {
                return;
            }
            micros.push_back(elapsedMicros(start));
        }
    }

private:
    std::string mDirectory;
    std::thread mEcho;
    int mOut = -1;
    int mIn = -1;
};

} // namespace

int main()
{
    ensureDisplay();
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

        FifoPingPong baseline;
        std::vector<double> baselineMicros;
        std::vector<double> processMicros;
        // The engine keeps a worker pipe's streams, as the client's audio-thread proxy does.
        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        for (int round = 0; round < ROUNDS; ++round) {
            baseline.run(baselineMicros);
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

        double const baselineMedian = percentile(baselineMicros, 50);
        double const baselineP99 = percentile(baselineMicros, 99);
        double const processMedian = percentile(processMicros, 50);
        double const processP99 = percentile(processMicros, 99);
        double const medianRatio = processMedian / baselineMedian;
        double const p99Ratio = processP99 / baselineP99;
        std::printf("process round trip through a remote audio thread (no-op instance, %d frames) vs FIFO ping-pong, "
                    "%d round trips each:\n",
                    FRAMES, ROUNDS * ROUND_TRIPS);
        std::printf("  median %.2fx (%.1f us vs %.1f us), target <= 1.2x\n", medianRatio, processMedian, baselineMedian);
        std::printf("  p99    %.2fx (%.1f us vs %.1f us), target <= 1.5x\n", p99Ratio, processP99, baselineP99);
        result = medianRatio <= 1.2 && p99Ratio <= 1.5 ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        host->destroyPluginInstance(*host->getPluginInstance(1));
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}
