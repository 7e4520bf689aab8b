// Command round trip over a named pipe pair between two processes, the way an audio
// thread is driven: one command byte out, a 4-byte answer back. Measured against a raw
// write/read ping-pong of the same bytes on plain pipes, in turns round by round in the
// same process pair, so that all see the same machine load. A third variant, the raw
// ping-pong on a pair of FIFOs in the same directory, splits the difference into what
// the kernel's FIFOs cost and what the library costs. The goals are printed with their
// verdicts; exits with 2 when one is missed.
//
//   base_core_ipc_bench [rounds per batch] [batches]

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "support/IpcTestSupport.h"

using namespace base::core;
using base::core::testing::readFully;

namespace {

// The two processes agree on these values only over the library's pipe: serve compares that byte
// with kExitCommand and takes any other value as a request for an answer. On the raw channels the
// byte is read but never examined.
constexpr uint8_t kProcessCommand = 3;
constexpr uint8_t kExitCommand = 4;

// CLOCK_MONOTONIC keeps a change of the wall clock from distorting a measured interval. The
// seconds are widened before the multiplication so that the product is computed in 64 bits.
int64_t nowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// In each pair, index 0 is the read end and 1 the write end, as pipe() fills them. After the fork
// each process closes the two ends it does not use.
struct RawPipes {
    int toChild[2];
    int toParent[2];
};

// The numeric values matter: variantAt produces them modulo 3, and main uses them as indices into
// its three sample vectors.
enum class Variant { RawPipe, RawFifo, Library };

// Round r runs the three variants starting at a different one each time.
Variant variantAt(int round, int step)
{
    // Both processes compute this schedule independently, so the variant is never sent. Round 0
    // runs RawPipe, RawFifo, Library; round 1 runs RawFifo, Library, RawPipe.
    return static_cast<Variant>((round + step) % 3);
}

// The process id keeps concurrent runs apart. It also means the paths must be built before the
// fork, since the child would get a different id.
std::string fifoPath(char const* direction)
{
    return getNamedPipeDirectory().getStdString() + "/bench-" + std::to_string(getpid()) + "-" + direction;
}

// Driver's half of a raw exchange, paired with answerOnce on the other side; a failed write ends
// it before waiting for an answer.
bool pingPong(int out, int in, int32_t* answer)
{
    uint8_t command = kProcessCommand;
    return write(out, &command, 1) == 1 && readFully(in, answer, 4);
}

bool answerOnce(int in, int out, int32_t answer)
{
    uint8_t command;
    return readFully(in, &command, 1) && write(out, &answer, 4) == 4;
}

// The answering side: serves the commands in the order the driver sends them.
int serve(String const& name, RawPipes const& raw, std::string const& toChildFifo, std::string const& toParentFifo, int totalRounds)
{
    // A write end left open here would keep this process from seeing end of file on toChild once
    // the driver is gone.
    close(raw.toChild[1]);
    close(raw.toParent[0]);
    // Opening a FIFO blocks until the other end is opened too, so both processes must open
    // to-child first and to-parent second; opposite orders would leave each waiting for the other.
    int fifoIn = open(toChildFifo.c_str(), O_RDONLY | O_CLOEXEC);
    int fifoOut = open(toParentFifo.c_str(), O_WRONLY | O_CLOEXEC);
    SmartPtr<NamedPipe> pipe = NamedPipe::connect(name, nullptr, true, true);
    SmartPtr<InputStream> in = pipe->getInputStream();
    SmartPtr<OutputStream> out = pipe->getOutputStream();
    int32_t answer = 0;
    for (int round = 0; round < totalRounds; ++round) {
        for (int step = 0; step < 3; ++step) {
            switch (variantAt(round, step)) {
            case Variant::RawPipe:
                // The failure codes 2, 3 and 4 tell which exchange broke. The driver prints the
                // undecoded wait status, so code 2 appears there as 512.
                if (!answerOnce(raw.toChild[0], raw.toParent[1], ++answer)) {
                    return 2;
                }
                break;
            case Variant::RawFifo:
                if (!answerOnce(fifoIn, fifoOut, ++answer)) {
                    return 3;
                }
                break;
            case Variant::Library:
                if (in->readByte() == kExitCommand) {
                    return 0;
                }
                out->writeInt32(++answer);
                // The driver sends nothing more until it has this answer, so bytes held back in a
                // buffer would stall both sides.
                out->flush();
                break;
            }
        }
    }
    // The driver sends one more byte after the last round; anything but the exit command means the
    // two sides lost step.
    return in->readByte() == kExitCommand ? 0 : 4;
}

// Takes a copy so that sorting leaves the caller's samples in round order. The index is rounded to
// the nearest rank: with 20000 samples, 0.5 gives index 10000 and 0.99 gives 19799. The vector
// must not be empty, because size() - 1 would wrap.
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
    // Both sides run the warm-up rounds too; only the evaluation leaves them out. The defaults
    // give 2000 + 20000 * 3 = 62000 rounds.
    int totalRounds = warmup + rounds * batches;
    // Set before the fork so that the child inherits it: writing to a peer that has gone then
    // returns an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    String name(("bench/ipc/" + std::to_string(getpid())).c_str());
    RawPipes raw;
    if (pipe(raw.toChild) != 0 || pipe(raw.toParent) != 0) {
        std::perror("pipe");
        return 1;
    }
    try {
        // Created before the fork, so the name exists by the time the child connects to it.
        SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
        std::string toChildFifo = fifoPath("to-child");
        std::string toParentFifo = fifoPath("to-parent");
        // A file left by an earlier process with the same id would make mkfifo fail.
        unlink(toChildFifo.c_str());
        unlink(toParentFifo.c_str());
        if (mkfifo(toChildFifo.c_str(), 0600) != 0 || mkfifo(toParentFifo.c_str(), 0600) != 0) {
            std::perror("mkfifo");
            return 1;
        }
        pid_t child = fork();
        if (child == 0) {
            int code = 1;
            try {
                code = serve(name, raw, toChildFifo, toParentFifo, totalRounds);
            } catch (Exception& e) {
                std::fprintf(stderr, "answering side failed: %s\n", e.getMessage().getStdString().c_str());
            }
            // Skips the destructors of objects copied by the fork, such as server, and does not
            // flush inherited stdio buffers a second time.
            _exit(code);
        }
        close(raw.toChild[0]);
        close(raw.toParent[1]);
        int fifoOut = open(toChildFifo.c_str(), O_WRONLY | O_CLOEXEC);
        int fifoIn = open(toParentFifo.c_str(), O_RDONLY | O_CLOEXEC);
        // Both ends are open by now, so the FIFOs keep working without their names, and a later
        // failure leaves no files behind.
        unlink(toChildFifo.c_str());
        unlink(toParentFifo.c_str());
        SmartPtr<NamedPipe> pipe = server->accept(nullptr);
        SmartPtr<InputStream> in = pipe->getInputStream();
        SmartPtr<OutputStream> out = pipe->getOutputStream();

        std::vector<int64_t> times[3];
        for (auto& variantTimes : times) {
            // Avoids reallocation during the run. Warm-up samples are stored as well, which makes
            // a sample's index equal to its round number.
            variantTimes.reserve(static_cast<size_t>(totalRounds));
        }
        for (int round = 0; round < totalRounds; ++round) {
            for (int step = 0; step < 3; ++step) {
                Variant variant = variantAt(round, step);
                int32_t answer;
                int64_t start = nowNanos();
                bool ok = true;
                switch (variant) {
                case Variant::RawPipe:
                    ok = pingPong(raw.toChild[1], raw.toParent[0], &answer);
                    break;
                case Variant::RawFifo:
                    ok = pingPong(fifoOut, fifoIn, &answer);
                    break;
                case Variant::Library:
                    out->writeByte(kProcessCommand);
                    out->flush();
                    in->readInt32();
                    break;
                }
                if (!ok) {
                    std::fprintf(stderr, "raw ping-pong failed\n");
                    return 1;
                }
                // The clock is read before push_back runs, so storing the sample is not part of
                // the measured time.
                times[static_cast<int>(variant)].push_back(nowNanos() - start);
            }
        }
        out->writeByte(kExitCommand);
        out->flush();
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal or ending with a nonzero code discards the whole measurement
        // before any figure is printed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "answering side ended with status %d\n", status);
            return 1;
        }

        std::printf("command round trip, named pipe pair vs raw pipe ping-pong (%d rounds x %d batches, in turns)\n", rounds, batches);
        std::printf("  %-9s %-28s %-28s %s\n", "", "named pipe / raw pipe", "named pipe / raw FIFO", "raw FIFO / raw pipe");
        auto slice = [&](Variant variant, size_t begin, size_t end) {
            std::vector<int64_t> const& all = times[static_cast<int>(variant)];
            return std::vector<int64_t>(all.begin() + static_cast<long>(begin), all.begin() + static_cast<long>(end));
        };
        double medianRatio = 0.0;
        double tailRatio = 0.0;
        for (int batch = 0; batch <= batches; ++batch) {
            // The last line covers every measured round.
            size_t begin = static_cast<size_t>(warmup + (batch < batches ? batch * rounds : 0));
            // The end is exclusive. With the defaults, the second batch covers rounds 22000 to
            // 41999 and the final pass 2000 to 61999.
            size_t end = static_cast<size_t>(warmup + (batch < batches ? (batch + 1) * rounds : batches * rounds));
            std::vector<int64_t> pipeTimes = slice(Variant::RawPipe, begin, end);
            std::vector<int64_t> fifoTimes = slice(Variant::RawFifo, begin, end);
            std::vector<int64_t> libraryTimes = slice(Variant::Library, begin, end);
            // Divides one percentile by the other; it does not pair up samples of the same round.
            auto ratio = [](std::vector<int64_t> const& a, std::vector<int64_t> const& b, double fraction) {
                return static_cast<double>(percentile(a, fraction)) / static_cast<double>(percentile(b, fraction));
            };
            std::string label = batch < batches ? "batch " + std::to_string(batch + 1) : "all";
            std::printf("  %-9s median %.3f  p99 %.3f         median %.3f  p99 %.3f         median %.3f  p99 %.3f   (raw pipe median %.1f us)\n",
                        label.c_str(), ratio(libraryTimes, pipeTimes, 0.5), ratio(libraryTimes, pipeTimes, 0.99), ratio(libraryTimes, fifoTimes, 0.5),
                        ratio(libraryTimes, fifoTimes, 0.99), ratio(fifoTimes, pipeTimes, 0.5), ratio(fifoTimes, pipeTimes, 0.99),
                        static_cast<double>(percentile(pipeTimes, 0.5)) / 1000.0);
            // Overwritten on each pass, so after the loop both hold the figures of the final pass
            // over all batches, and the verdict rests on those alone.
            medianRatio = ratio(libraryTimes, pipeTimes, 0.5);
            tailRatio = ratio(libraryTimes, pipeTimes, 0.99);
        }
        bool const medianMet = medianRatio <= 1.10;
        bool const tailMet = tailRatio <= 1.25;
        std::printf("named pipe / raw pipe: median ratio %.3f (goal <= 1.10) %s, p99 ratio %.3f (goal <= 1.25) %s\n",
                    medianRatio, medianMet ? "met" : "MISSED", tailRatio, tailMet ? "met" : "MISSED");
        if (!medianMet || !tailMet) {
            // At least one goal was missed here, so a met median implies that the p99 ratio is the
            // one that failed.
            std::printf("verdict: missed: %s\n",
                        medianMet ? "p99 ratio" : tailMet ? "median ratio" : "median ratio, p99 ratio");
            return 2;
        }
        std::printf("verdict: every goal met\n");
    } catch (Exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    return 0;
}
