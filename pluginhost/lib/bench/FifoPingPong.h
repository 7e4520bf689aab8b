// The baseline of the audio-thread benchmarks: a raw FIFO ping-pong with the command
// and answer sizes of a process command, the echo at the remote audio threads'
// priority, so that the comparison is of the paths, not of scheduling classes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "base/core/Thread.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double elapsedMicros(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

// Many short rounds, so that a disturbance of the machine falls on both paths alike.
constexpr int ROUNDS = 50;
constexpr int ROUND_TRIPS = 1000; // per round
// A process command: command byte, audio thread, instance, frames and two flags; the
// answer is the int32 result.
constexpr std::size_t COMMAND_BYTES = 15;
constexpr std::size_t ANSWER_BYTES = 4;

// Prints the median and p99 ratios against the baseline with their goals; true when
// both are met.
inline bool printRatios(std::vector<double> const& micros, std::vector<double> const& baselineMicros)
{
    double const baselineMedian = percentile(baselineMicros, 50);
    double const baselineP99 = percentile(baselineMicros, 99);
    double const median = percentile(micros, 50);
    double const p99 = percentile(micros, 99);
    double const medianRatio = median / baselineMedian;
    double const p99Ratio = p99 / baselineP99;
    std::printf("  median %.2fx (%.1f us vs %.1f us), goal <= 1.2x\n", medianRatio, median, baselineMedian);
    std::printf("  p99    %.2fx (%.1f us vs %.1f us), goal <= 1.5x\n", p99Ratio, p99, baselineP99);
    return medianRatio <= 1.2 && p99Ratio <= 1.5;
}

inline bool readFully(int fd, char* buffer, std::size_t count)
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

// Two FIFOs and an echo, in a thread or in a process of its own, that answers every
// command with its answer bytes.
class FifoPingPong {
public:
    enum class Echo { THREAD, PROCESS };

    FifoPingPong(std::size_t commandBytes, std::size_t answerBytes, Echo echo)
        : mCommand(commandBytes, 3), mAnswer(answerBytes)
    {
        char directory[] = "/tmp/hostrig-bench-XXXXXX";
        mDirectory = mkdtemp(directory);
        std::string const there = mDirectory + "/there";
        std::string const back = mDirectory + "/back";
        mkfifo(there.c_str(), 0600);
        mkfifo(back.c_str(), 0600);
        if (echo == Echo::PROCESS) {
            mEchoProcess = fork();
            if (mEchoProcess == 0) {
                runEcho(there, back, commandBytes, answerBytes);
                _exit(0);
            }
        } else {
            mEchoThread = std::thread([=] { runEcho(there, back, commandBytes, answerBytes); });
        }
        mOut = open(there.c_str(), O_WRONLY);
        mIn = open(back.c_str(), O_RDONLY);
    }

    FifoPingPong(FifoPingPong const&) = delete;
    FifoPingPong& operator=(FifoPingPong const&) = delete;

    ~FifoPingPong()
    {
        close(mOut);
        if (mEchoThread.joinable()) {
            mEchoThread.join();
        }
        if (mEchoProcess > 0) {
            waitpid(mEchoProcess, nullptr, 0);
        }
        close(mIn);
        unlink((mDirectory + "/there").c_str());
        unlink((mDirectory + "/back").c_str());
        rmdir(mDirectory.c_str());
    }

    void run(int roundTrips, std::vector<double>& micros)
    {
        for (int i = 0; i < roundTrips; ++i) {
            double const took = once();
            if (took < 0) {
                return;
            }
            micros.push_back(took);
        }
    }

    // One round trip in microseconds, or -1 when the echo is gone.
    double once()
    {
        Clock::time_point const start = Clock::now();
        if (write(mOut, mCommand.data(), mCommand.size()) != static_cast<ssize_t>(mCommand.size()) ||
            !readFully(mIn, mAnswer.data(), mAnswer.size())) {
            return -1;
        }
        return elapsedMicros(start);
    }

private:
    static void runEcho(std::string const& there, std::string const& back, std::size_t commandBytes,
                        std::size_t answerBytes)
    {
        base::core::Thread::setThreadPriority(1);
        int const in = open(there.c_str(), O_RDONLY);
        int const out = open(back.c_str(), O_WRONLY);
        std::vector<char> command(commandBytes);
        std::vector<char> answer(answerBytes);
        while (readFully(in, command.data(), command.size())) {
            if (write(out, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
                break;
            }
        }
        close(in);
        close(out);
    }

    std::vector<char> mCommand;
    std::vector<char> mAnswer;
    std::string mDirectory;
    std::thread mEchoThread;
    pid_t mEchoProcess = -1;
    int mOut = -1;
    int mIn = -1;
};

// Every thread and process made from here on runs on the processor the benchmark
// started on: a round trip is then two switches on one processor for both paths alike,
// and where the scheduler places a woken thread (next to a busy neighbour, or on a far
// idle processor) does not decide the figures.
inline void keepToOneProcessor()
{
    int const processor = sched_getcpu();
    if (processor < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

} // namespace bench
