#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

class PluginInstance;

// One event handler registration of a plug-in's run loop.
struct Vst3RunLoopEventHandler {
    Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
    int32_t fd;
};

// One timer of a plug-in's run loop.
struct Vst3RunLoopTimer {
    Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
    int32_t fd;
    uint32_t intervalMilliseconds;
};

// The run loop a VST3 instance offers its plug-in, working on the instance's lists:
// event handlers of the plug-in's descriptors and timers, each watched by the host's
// main loop, so that whatever the plug-in forgets can be removed at teardown (by
// unregistering each listed handler). Callbacks run on the main thread inside a host
// event.
//
// Any thread: every operation; the lists and the main loop's set change under the host's
// registration mutex.
class Vst3RunLoop {
public:
    // Each fault is reported once per instance.
    struct Faults {
        std::atomic<bool> nullEventHandler{false};
        std::atomic<bool> invalidFd{false};
        std::atomic<bool> duplicateFd{false};
        std::atomic<bool> unwatchableFd{false};
        std::atomic<bool> nullUnregisterEventHandler{false};
        std::atomic<bool> unknownEventHandler{false};
        std::atomic<bool> nullTimerHandler{false};
        std::atomic<bool> duplicateTimer{false};
        std::atomic<bool> nullUnregisterTimer{false};
        std::atomic<bool> unknownTimer{false};
    };

    Vst3RunLoop(PluginInstance& instance, std::vector<Vst3RunLoopEventHandler>& eventHandlers,
                std::vector<Vst3RunLoopTimer>& timers, Faults& faults);

    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler, int32_t fd);
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler);
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler, uint64_t milliseconds);
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler);

    // The period of a timer: both first expiry and interval.
    static itimerspec getTimerSpec(uint64_t milliseconds);

private:
    PluginInstance& mInstance;
    std::vector<Vst3RunLoopEventHandler>& mEventHandlers;
    std::vector<Vst3RunLoopTimer>& mTimers;
    Faults& mFaults;
};
