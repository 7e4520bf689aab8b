// Command round trip over a named pipe pair between two processes, the way an audio
// thread is driven: one command byte out, a 4-byte answer back. Measured against a raw
// write/read ping-pong of the same bytes on plain pipes, alternating round by round in
// the same process pair, so that both see the same machine load.
//
//   base_core_ipc_bench [rounds per batch] [batches]

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/NamedPipe.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/OutputStream.h"

using namespace base::core;

namespace {

constexpr uint8_t kProcessCommand = 3;
constexpr uint8_t kExitCommand = 4;

int64_t nowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool readAll(int fd, void* data, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(data);
    while (count > 0) {
        ssize_t got = read(fd, bytes, count);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

struct RawPipes {
    int toChild[2];
    int toParent[2];
};

// The answering side: serves raw and named commands in the order the driver sends them.
int serve(String const& name, RawPipes const& raw, int totalRounds)
{
    close(raw.toChild[1]);
    close(raw.toParent[0]);
    SmartPtr<NamedPipe> pipe = NamedPipe::connect(name, nullptr, true, true);
    SmartPtr<InputStream> in = pipe->getInputStream();
    SmartPtr<OutputStream> out = pipe->getOutputStream();
    int32_t answer = 0;
    for (int round = 0; round < totalRounds; ++round) {
        for (int step = 0; step < 2; ++step) {
            bool rawFirst = (round & 1) == 0;
            if ((step == 0) == rawFirst) {
                uint8_t command;
                if (!readAll(raw.toChild[0], &command, 1)) {
                    return 2;
                }
                ++answer;
                if (write(raw.toParent[1], &answer, 4) != 4) {
                    return 3;
                }
            } else {
                uint8_t command = in->readByte();
                if (command == kExitCommand) {
                    return 0;
                }
                out->writeInt32(++answer);
                out->flush();
            }
        }
    }
    return in->readByte() == kExitCommand ? 0 : 4;
}

int64_t percentile(std::vector<int64_t> values, double fraction)
{
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    int batches = argc > 2 ? std::atoi(argv[2]) : 3;
    int warmup = 2000;
    int totalRounds = warmup + rounds * batches;
    signal(SIGPIPE, SIG_IGN);

    String name(("bench/ipc/" + std::to_string(getpid())).c_str());
    RawPipes raw;
    if (pipe(raw.toChild) != 0 || pipe(raw.toParent) != 0) {
        std::perror("pipe");
        return 1;
    }
    try {
        SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
        pid_t child = fork();
        if (child == 0) {
            int code = 1;
            try {
                code = serve(name, raw, totalRounds);
            } catch (Exception& e) {
                std::fprintf(stderr, "answering side failed: %s\n", e.getMessage().getStdString().c_str());
            }
            _exit(code);
        }
        close(raw.toChild[0]);
        close(raw.toParent[1]);
        SmartPtr<NamedPipe> pipe = server->accept(nullptr);
        SmartPtr<InputStream> in = pipe->getInputStream();
        SmartPtr<OutputStream> out = pipe->getOutputStream();

        std::vector<int64_t> rawTimes;
        std::vector<int64_t> namedTimes;
        rawTimes.reserve(static_cast<size_t>(totalRounds));
        namedTimes.reserve(static_cast<size_t>(totalRounds));
        for (int round = 0; round < totalRounds; ++round) {
            for (int step = 0; step < 2; ++step) {
                bool rawFirst = (round & 1) == 0;
                int64_t start = nowNanos();
                if ((step == 0) == rawFirst) {
                    uint8_t command = kProcessCommand;
                    int32_t answer;
                    if (write(raw.toChild[1], &command, 1) != 1 || !readAll(raw.toParent[0], &answer, 4)) {
                        std::fprintf(stderr, "raw pipe failed\n");
                        return 1;
                    }
                    rawTimes.push_back(nowNanos() - start);
                } else {
                    out->writeByte(kProcessCommand);
                    out->flush();
                    in->readInt32();
                    namedTimes.push_back(nowNanos() - start);
                }
            }
        }
        out->writeByte(kExitCommand);
        out->flush();
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "answering side ended with status %d\n", status);
            return 1;
        }

        std::printf("command round trip, named pipe pair vs raw pipe ping-pong (%d rounds x %d batches, alternating)\n", rounds, batches);
        double worstMedian = 0.0;
        double worstTail = 0.0;
        for (int batch = 0; batch <= batches; ++batch) {
            // The last line covers every measured round.
            size_t begin = static_cast<size_t>(warmup + (batch < batches ? batch * rounds : 0));
            size_t end = static_cast<size_t>(warmup + (batch < batches ? (batch + 1) * rounds : batches * rounds));
            std::vector<int64_t> rawPart(rawTimes.begin() + static_cast<long>(begin), rawTimes.begin() + static_cast<long>(end));
            std::vector<int64_t> namedPart(namedTimes.begin() + static_cast<long>(begin), namedTimes.begin() + static_cast<long>(end));
            double medianRatio = static_cast<double>(percentile(namedPart, 0.5)) / static_cast<double>(percentile(rawPart, 0.5));
            double tailRatio = static_cast<double>(percentile(namedPart, 0.99)) / static_cast<double>(percentile(rawPart, 0.99));
            std::printf("  %-9s median ratio %.3f (raw %.1f us)   p99 ratio %.3f (raw %.1f us)\n",
                        batch < batches ? ("batch " + std::to_string(batch + 1)).c_str() : "all", medianRatio,
                        static_cast<double>(percentile(rawPart, 0.5)) / 1000.0, tailRatio,
                        static_cast<double>(percentile(rawPart, 0.99)) / 1000.0);
            if (batch == batches) {
                worstMedian = medianRatio;
                worstTail = tailRatio;
            }
        }
        std::printf("named pipe / raw pipe: median ratio %.3f (goal <= 1.10), p99 ratio %.3f (goal <= 1.25)\n", worstMedian, worstTail);
    } catch (Exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    return 0;
}
