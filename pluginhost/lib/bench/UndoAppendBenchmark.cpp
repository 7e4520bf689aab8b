// What recording an undo state costs the main thread, and how soon the records are
// durable, against writing the same records on the calling thread through a plain
// 4096-byte buffered file stream: B1 syncs each record, B2 does not. Run on a real
// disk (the directory given, else the current one), not a memory file system. Every
// figure is a ratio of times measured in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/FileOutputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "plugin/undo/SetParameterValueChange.h"

using base::core::SmartPtr;
using base::core::String;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CHANGES = 2000;

double micros(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * percent / 100];
}

SmartPtr<PluginUndoStateChange> changeOf(int i)
{
    if (i == 0) {
        return new CompletePluginUndoStateChange(std::vector<uint8_t>(64, 1), {});
    }
    return new SetParameterValueChange(static_cast<uint32_t>(i % 17), i * 0.001, i * 0.002);
}

struct Run {
    std::vector<double> perChange; // microseconds on the calling thread
    double total = 0;              // microseconds until every record is durable
};

// Serialises each record on the calling thread, as the writer thread does, and writes
// it through the plain stream.
Run plainStream(std::string const& path, bool syncEach)
{
    Run run;
    SmartPtr<base::core::BufferedOutputStream> out =
        base::core::FileOutputStream::createBuffered(String(path.c_str()), false, nullptr, 4096);
    auto const start = Clock::now();
    for (int i = 0; i < CHANGES; ++i) {
        auto const changeStart = Clock::now();
        PluginUndoStateData record(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i), changeOf(i));
        std::vector<uint8_t> bytes;
        base::core::VectorOutputStream recordStream(&bytes);
        record.write(recordStream);
        out->writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (syncEach) {
            out->sync();
        }
        run.perChange.push_back(micros(Clock::now() - changeStart));
    }
    out->sync();
    run.total = micros(Clock::now() - start);
    out->close();
    unlink(path.c_str());
    return run;
}

Run history(std::string const& path)
{
    Run run;
    SmartPtr<PluginUndoHistory> history = PluginUndoHistory::create(nullptr, String("Bench"), String(path.c_str()));
    // The thread is started outside the measurement.
    PluginUndoHistory::waitForUndoWriterThread();
    history->execOnUndoWriterThread([] {});
    auto const start = Clock::now();
    for (int i = 0; i < CHANGES; ++i) {
        auto const changeStart = Clock::now();
        history->addState(changeOf(i));
        run.perChange.push_back(micros(Clock::now() - changeStart));
    }
    PluginUndoHistory::waitForUndoWriterThread();
    run.total = micros(Clock::now() - start);
    history = nullptr;
    PluginUndoHistory::stopUndoWriterThread();
    unlink(path.c_str());
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    std::string const directory = argc > 1 ? argv[1] : ".";
    std::string const path = directory + "/undo-bench-" + std::to_string(getpid()) + ".history";
    Run const b1 = plainStream(path, true);
    Run const b2 = plainStream(path, false);
    Run const undo = history(path);
    double const b1Median = percentile(b1.perChange, 50);
    double const b2Median = percentile(b2.perChange, 50);
    double const undoMedian = percentile(undo.perChange, 50);
    double const undoP99 = percentile(undo.perChange, 99);
    std::printf("undo history appends, %d changes, in %s:\n", CHANGES, directory.c_str());
    std::printf("  main-thread cost per change, median: %.3fx B1, %.2fx B2 (%.1f us; B1 %.1f us, B2 %.1f us)\n",
                undoMedian / b1Median, undoMedian / b2Median, undoMedian, b1Median, b2Median);
    std::printf("  main-thread cost per change, p99 while the writer syncs: %.3fx B1 median (%.1f us)\n",
                undoP99 / b1Median, undoP99);
    std::printf("  until every record is durable: %.2fx B1 (%.0f us vs %.0f us)\n", undo.total / b1.total, undo.total,
                b1.total);
    return 0;
}
