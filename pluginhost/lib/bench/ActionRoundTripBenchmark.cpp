// How long a round trip through the main thread's action queue takes: another thread
// posts an action, the main loop wakes on its eventfd and runs it, and the action
// answers through a pipe. The baseline is a plain pipe ping-pong between two threads
// measured in the same run; the figure printed is the ratio of the two medians.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "plugin/host/PluginHost.h"

namespace {

constexpr int ROUND_TRIPS = 20000;

// Sorts the caller's vector in place, so the order of the measurements is lost. It needs at least
// one value; for an even count it takes the upper of the two middle ones, index 10000 of 20000.
double median(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The index rounds down and stays below the size for any non-empty vector: 20000 values give index
// 19800, a single value gives 0.
double percentile99(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

// Returns one time in microseconds per completed trip: fewer than ROUND_TRIPS if a read or write
// fails midway, none if the pipes cannot be made.
std::vector<double> pipePingPong()
{
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        return {};
    }
    std::thread echo([&] {
        char byte;
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            if (read(there[0], &byte, 1) != 1 || write(back[1], &byte, 1) != 1) {
                return;
            }
        }
    });
    std::vector<double> micros;
    char byte = 1;
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        auto const start = std::chrono::steady_clock::now();
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) {
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    echo.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
    return micros;
}

// The calling thread runs the host's loop while the poster thread does the timing; run() returns
// once an action has called setQuit().
std::vector<double> actionRoundTrips(PluginHost& host)
{
    int back[2];
    if (pipe(back) != 0) {
        return {};
    }
    std::vector<double> micros;
    std::thread poster([&] {
        char byte;
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            auto const start = std::chrono::steady_clock::now();
            // Capturing by reference works because the pipe and the host outlive run(), which
            // executes the action.
            host.postToMainThread([&] {
                char answer = 1;
                if (write(back[1], &answer, 1) != 1) {
                    host.setQuit();
                }
            });
            // Waiting for the answer keeps one timed action in flight, so a sample does not
            // include time queued behind an earlier one.
            if (read(back[0], &byte, 1) != 1) {
                break;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        // Also reached after the break above, so the loop is told to quit however the timing
        // ended.
        host.postToMainThread([&] { host.setQuit(); });
    });
    host.run();
    // Only the poster writes the samples; joining it makes them safe to return and the pipe free
    // to close.
    poster.join();
    close(back[0]);
    close(back[1]);
    return micros;
}

} // namespace

int main()
{
    base::core::SmartPtr<PluginHost> host;
    try {
        host = PluginHost::create();
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "action round trip: no X display (%s)\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    std::vector<double> baseline = pipePingPong();
    std::vector<double> actions = actionRoundTrips(*host);
    // An empty vector has no element for median() or percentile99() to pick.
    if (baseline.empty() || actions.empty()) {
        return 1;
    }
    double const baselineMedian = median(baseline);
    double const actionMedian = median(actions);
    double const baselineP99 = percentile99(baseline);
    double const actionP99 = percentile99(actions);
    std::printf("action round trip through the main loop vs pipe ping-pong, %d round trips:\n", ROUND_TRIPS);
    std::printf("  median %.2fx (%.1f us vs %.1f us)\n", actionMedian / baselineMedian, actionMedian, baselineMedian);
    std::printf("  p99    %.2fx (%.1f us vs %.1f us)\n", actionP99 / baselineP99, actionP99, baselineP99);
    return 0;
}
