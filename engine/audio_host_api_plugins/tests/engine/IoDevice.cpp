/*
 * Passes each processed audio block to one installed handler and collects reports of dead audio
 * threads for tests to read or wait for. Both the handler and the list are global, so all devices
 * share them. gLock protects the list alone.
 */
#include "engine/IoDevice.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "EngineHooks.h"

namespace {

std::mutex gLock;
std::condition_variable gDeathSignal;
testengine::ProcessHandler gProcessHandler;
std::vector<testengine::ThreadDeath> gDeaths;

} // namespace

namespace engine {

IoDevice::IoDevice() : mState(kIdle) {}
IoDevice::~IoDevice() = default;

int IoDevice::getAudioRecordingLatency() const
{
    return 0;
}

void IoDevice::onAudioThreadDied() {}
void IoDevice::processableAttached() {}
void IoDevice::processableDetached() {}
void IoDevice::beforeProcess() {}

void IoDevice::process(unsigned blockSize, long time)
{
    // The handler is set while no device runs, so reading it here needs no lock.
    if (gProcessHandler) {
        gProcessHandler(*this, blockSize, time);
    }
}

void IoDevice::audioThreadDied(base::core::String const& message, bool restart, int reason)
{
    // Runs before gLock is taken, so code in this hook can read the death list without deadlock,
    // and waiters wake after it has finished.
    onAudioThreadDied();
    std::lock_guard<std::mutex> guard(gLock);
    gDeaths.push_back({message.getStdString(), restart, reason});
    gDeathSignal.notify_all();
}

} // namespace engine

namespace testengine {

void setProcessHandler(ProcessHandler handler)
{
    gProcessHandler = std::move(handler);
}

std::vector<ThreadDeath> getThreadDeaths()
{
    std::lock_guard<std::mutex> guard(gLock);
    return gDeaths;
}

bool waitForThreadDeaths(std::size_t count, double seconds)
{
    std::unique_lock<std::mutex> lock(gLock);
    // The predicate counts deaths already listed, so a report made before the wait is not missed.
    return gDeathSignal.wait_for(lock, std::chrono::duration<double>(seconds), [count] { return gDeaths.size() >= count; });
}

void clearThreadDeaths()
{
    std::lock_guard<std::mutex> guard(gLock);
    gDeaths.clear();
}

} // namespace testengine
