// What recording an undoable change costs the main thread (a parameter change of an
// instance with a history, finished, as the engine's adjustment makes it), and how
// soon the records are durable, against writing the same records on the calling thread through a plain
// 4096-byte buffered file stream: B1 syncs each record, B2 does not. Run on a real
// disk (the directory given, else the current one), not a memory file system. Every
// figure is a ratio of times measured in the same run. The goals are printed with their
// verdicts; exits with 2 when one is missed.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/FileOutputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/host/PluginHost.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "plugin/undo/PluginUndoState.h"
#include "plugin/undo/SetParameterValueChange.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"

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

// Each change goes through the instance's own recording path: the engine adjusts a
// parameter, and the change is finished as its gesture ends.
Run recordedChanges(PluginHost& host, RecordingHandler& handler, std::string const& path)
{
    Run run;
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{3, "Gain", {}, 0.25, {}}};
    TestFormat::define("bench.undo", behaviour);
    SmartPtr<TestFormatInstance> instance = TestFormat::createAndFinish(host, handler, 1, "bench.undo");
    instance->initUndoHistory(String(path.c_str()));
    PluginUndoHistory* const history = instance->getUndoHistory();
    if (history == nullptr) {
        std::fprintf(stderr, "undo bench: the instance has no history in %s\n", path.c_str());
        std::exit(1);
    }
    // The writer thread is started, and the first state written, outside the measurement.
    PluginUndoHistory::waitForUndoWriterThread();
    handler.sendPendingResponses();
    handler.mBatches.clear();
    handler.mNotifications.clear();
    double value = 0.25;
    auto const start = Clock::now();
    for (int i = 0; i < CHANGES; ++i) {
        double const next = (i % 2 == 0) ? 0.75 : 0.25;
        auto const changeStart = Clock::now();
        instance->parameterAdjustedFromApplication(3, next, value);
        history->finishUndoableChange();
        run.perChange.push_back(micros(Clock::now() - changeStart));
        value = next;
        // What the engine would be told is sent and forgotten outside the measurement.
        if (i % 64 == 63) {
            handler.sendPendingResponses();
            handler.mBatches.clear();
            handler.mNotifications.clear();
            instance->clearJournal();
        }
    }
    PluginUndoHistory::waitForUndoWriterThread();
    run.total = micros(Clock::now() - start);
    // Figures of changes that were not recorded, or not written, would mean nothing.
    PluginUndoState const* const last = history->getCurrentState();
    if (last == nullptr || last->getId() != static_cast<uint32_t>(CHANGES + 1) || last->getRecordOffset() < 0 ||
        history->hasWriteFailed()) {
        std::fprintf(stderr, "undo bench: the %d changes did not all reach the history file\n", CHANGES);
        std::exit(1);
    }
    handler.sendPendingResponses();
    host.destroyPluginInstance(*instance);
    instance = nullptr;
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
    ensureDisplay();
    SmartPtr<PluginHost> host;
    try {
        host = PluginHost::create();
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "undo bench: no host (%s)\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    SmartPtr<RecordingHandler> handler(new RecordingHandler(host.get()));
    Run const undo = recordedChanges(*host, *handler, path);
    handler->detachFromHost();
    handler = nullptr;
    host = nullptr;
    PluginAudioThreadContextManager::shutdown();

    double const b1Median = percentile(b1.perChange, 50);
    double const b2Median = percentile(b2.perChange, 50);
    double const undoMedian = percentile(undo.perChange, 50);
    double const undoP99 = percentile(undo.perChange, 99);
    std::printf("undo history, %d recorded parameter changes of an instance, in %s:\n", CHANGES, directory.c_str());
    double const medianRatio = undoMedian / b1Median;
    double const p99Ratio = undoP99 / b1Median;
    double const durableRatio = undo.total / b1.total;
    bool const medianMet = medianRatio <= 0.1;
    bool const p99Met = p99Ratio <= 0.1;
    bool const durableMet = durableRatio <= 1.25;
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("  main-thread cost per recorded change, median: %.3fx B1 (goal <= 0.1x) %s, %.2fx B2 "
                "(%.1f us; B1 %.1f us, B2 %.1f us)\n",
                medianRatio, verdict(medianMet), undoMedian / b2Median, undoMedian, b1Median, b2Median);
    std::printf("  main-thread cost per recorded change, p99 while the writer syncs: %.3fx B1 (goal <= 0.1x) %s "
                "(%.1f us)\n",
                p99Ratio, verdict(p99Met), undoP99);
    std::printf("  until all %d records are durable: %.2fx B1 (goal <= 1.25x) %s (%.0f us vs %.0f us)\n", CHANGES,
                durableRatio, verdict(durableMet), undo.total, b1.total);
    if (medianMet && p99Met && durableMet) {
        std::printf("verdict: every goal met\n");
        return 0;
    }
    std::string missed;
    for (auto [met, what] : {std::pair{medianMet, "median cost per change"}, std::pair{p99Met, "p99 cost per change"},
                             std::pair{durableMet, "time until durable"}}) {
        if (!met) {
            missed += (missed.empty() ? "" : ", ") + std::string(what);
        }
    }
    std::printf("verdict: missed: %s\n", missed.c_str());
    return 2;
}
