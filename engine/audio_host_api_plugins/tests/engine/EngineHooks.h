#pragma once

// What the stand-in engine lets a test see and steer. Not part of the engine interface
// that plug-ins compile against.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {
class IoDevice;
}

namespace testengine {

// Called by IoDevice::process on the device's audio thread.
using ProcessHandler = std::function<void(engine::IoDevice& device, unsigned blockSize, long time)>;
void setProcessHandler(ProcessHandler handler);

// audioThreadDied reports, oldest first.
struct ThreadDeath {
    std::string message;
    bool restart;
    int reason;
};
std::vector<ThreadDeath> getThreadDeaths();
// Waits until at least `count` deaths were reported; false when `seconds` passed first.
bool waitForThreadDeaths(std::size_t count, double seconds);
void clearThreadDeaths();

int getAlsaLibInitCount();
std::vector<std::string> getOpenedHardwareControls();   // ALSA names, in order

// Runs `action` as one model action: closures queued with runAtEndOfCurrentAction run
// when it ends. Returns how many were queued during it.
int runModelAction(std::function<void()> const& action);

// Waits until the engine event thread has run everything posted so far.
void drainEngineEventThread();
// Stops the event thread (run at exit, before the plug-in is unloaded).
void stopEngineEventThread();

} // namespace testengine
