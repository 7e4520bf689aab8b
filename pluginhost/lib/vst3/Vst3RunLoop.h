#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

class PluginInstance;


// The run loop one VST3 instance offers its plug-in: event handlers of the plug-in's
// descriptors and timers, each watched by the host's main loop. It keeps what it
// registered, so that whatever the plug-in forgets goes at teardown. Callbacks run on
// the main thread inside a host event.
//
// Any thread: every operation; the lists and the main loop's set change under the
// host's registration mutex.
class Vst3RunLoop {
public:
    explicit Vst3RunLoop(PluginInstance& instance);
    // Removes what is left without a report (teardown reports first).
    ~Vst3RunLoop();

    Vst3RunLoop(Vst3RunLoop const&) = delete;
    Vst3RunLoop& operator=(Vst3RunLoop const&) = delete;

    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler, int32_t fd);
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler);
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler, uint64_t milliseconds);
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler);

    // Teardown: reports leftover handlers as misbehaviour, then removes them all from
    // the main loop (closing the timer descriptors). Before the plug-in is released.
    void removeAll();

    // The period of a timer: both first expiry and interval.
    static itimerspec getTimerSpec(uint64_t milliseconds);

    // Tests: what is registered, in order.
    std::vector<int32_t> getEventHandlerFds() const;
    std::vector<int32_t> getTimerFds() const;

private:
    struct EventHandlerEntry {
        Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
        int32_t fd;
    };
    struct TimerEntry {
        Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
        int32_t fd;
        uint32_t milliseconds;
    };

    void removeAllLocked();

    PluginInstance& mInstance;
    std::vector<EventHandlerEntry> mEventHandlers;
    std::vector<TimerEntry> mTimers;

    std::atomic<bool> mNullEventHandlerReported{false};
    std::atomic<bool> mInvalidFdReported{false};
    std::atomic<bool> mDuplicateFdReported{false};
    std::atomic<bool> mUnwatchableFdReported{false};
    std::atomic<bool> mNullUnregisterEventHandlerReported{false};
    std::atomic<bool> mUnknownEventHandlerReported{false};
    std::atomic<bool> mNullTimerHandlerReported{false};
    std::atomic<bool> mDuplicateTimerReported{false};
    std::atomic<bool> mNullUnregisterTimerReported{false};
    std::atomic<bool> mUnknownTimerReported{false};
    std::atomic<bool> mLeftoverEventHandlersReported{false};
    std::atomic<bool> mLeftoverTimersReported{false};
};
