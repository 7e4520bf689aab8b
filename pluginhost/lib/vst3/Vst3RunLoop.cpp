/*
 * Connects a plug-in's file descriptors and timers to the host's main loop. Registering adds a
 * descriptor to the loop with a callback that holds a reference to the handler, then lists it;
 * unregistering undoes both. A timer is a timerfd, so it goes through the same loop as the
 * plug-in's own descriptors. The lists and the loop are changed together under the host's event
 * loop mutex, which keeps them in step. Misuse by the plug-in is reported through the instance
 * with a flag for each kind of fault.
 */
#include "vst3/Vst3RunLoop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"

using base::core::LockGuard;
using base::core::String;
using base::core::StringBuilder;
using Steinberg::IPtr;
using Steinberg::kInternalError;
using Steinberg::kInvalidArgument;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::ITimerHandler;

// Only references are stored: the instance, both lists and the fault flags must outlive this
// object.
Vst3RunLoop::Vst3RunLoop(PluginInstance& instance, std::vector<Vst3RunLoopEventHandler>& eventHandlers,
                         std::vector<Vst3RunLoopTimer>& timers, Faults& faults)
    : mInstance(instance), mEventHandlers(eventHandlers), mTimers(timers), mFaults(faults)
{
}

tresult Vst3RunLoop::registerEventHandler(IEventHandler* handler, int32_t fd)
{
    if (handler == nullptr) {
        mInstance.pluginMisbehaving(mFaults.nullEventHandler,
                                    "IRunLoop::registerEventHandler() was called with a null event handler");
        return kInvalidArgument;
    }
    if (fd < 0) {
        mInstance.pluginMisbehaving(mFaults.invalidFd,
                                    "IRunLoop::registerEventHandler() was called with an invalid file descriptor");
        return kInvalidArgument;
    }
    PluginHost* const host = mInstance.getPluginHost();
    // Held from the duplicate test to the push_back, so two threads cannot both find the same
    // descriptor free.
    LockGuard lock(host->getEventLoopMutex());
    // The descriptor is the key, not the handler: one handler may watch several descriptors.
    if (std::any_of(mEventHandlers.begin(), mEventHandlers.end(),
                    [fd](Vst3RunLoopEventHandler const& entry) { return entry.fd == fd; })) {
        mInstance.pluginMisbehaving(
            mFaults.duplicateFd,
            String(StringBuilder("IRunLoop::registerEventHandler() was called twice for the same file descriptor: ")
                       .append(fd)));
        return kInvalidArgument;
    }
    IPtr<IEventHandler> const held(handler);
    // The callback owns a reference to the handler and does not capture this, so it depends on
    // neither the list entry nor this object.
    bool const added = host->getEventLoop().addFd(fd, EPOLLIN, [host, held, fd](uint32_t) {
        // Locals: the plug-in may unregister inside the call, which drops this callback.
        PluginHost* const loopHost = host;
        IPtr<IEventHandler> const target = held;
        int32_t const descriptor = fd;
        loopHost->beginEvent();
        target->onFDIsSet(descriptor);
        loopHost->endEvent();
    });
    if (!added) {
        // Not listed: unregistering must never remove what the main loop watches for the
        // host itself (its X connection, its action queue) or for another instance.
        mInstance.pluginMisbehaving(
            mFaults.unwatchableFd,
            String(StringBuilder("IRunLoop::registerEventHandler() was called for a file descriptor the host "
                                 "cannot watch: ")
                       .append(fd)));
        return kInvalidArgument;
    }
    mEventHandlers.push_back({held, fd});
    return kResultOk;
}

tresult Vst3RunLoop::unregisterEventHandler(IEventHandler* handler)
{
    if (handler == nullptr) {
        mInstance.pluginMisbehaving(mFaults.nullUnregisterEventHandler,
                                    "IRunLoop::unregisterEventHandler() was called with a *null* event handler");
        return kInvalidArgument;
    }
    IPtr<IEventHandler> const keep(handler); // the list may hold the last reference
    bool removed = false;
    {
        PluginHost* const host = mInstance.getPluginHost();
        LockGuard lock(host->getEventLoopMutex());
        // Goes through the whole list, since a handler registered for descriptors 7 and 9 has two
        // entries and loses both.
        for (auto entry = mEventHandlers.begin(); entry != mEventHandlers.end();) {
            if (entry->handler.get() == handler) {
                // Must come before the erase, which destroys the entry holding the number. The
                // descriptor stays open, as it was the plug-in that supplied it.
                host->getEventLoop().removeFd(entry->fd);
                entry = mEventHandlers.erase(entry);
                removed = true;
            } else {
                ++entry;
            }
        }
    }
    if (!removed) {
        mInstance.pluginMisbehaving(mFaults.unknownEventHandler,
                                    "IRunLoop::unregisterEventHandler() was called with an an unknown event handler");
        return kInvalidArgument;
    }
    return kResultOk;
}

// Splits the period into whole seconds and a rest: 1500 ms gives 1 s and 500000000 ns. The rest is
// at most 999 ms, so the nanoseconds stay below one second, as timerfd_settime requires, and fit a
// 32-bit long.
itimerspec Vst3RunLoop::getTimerSpec(uint64_t milliseconds)
{
    // Seconds saturate where a 32-bit time_t ends rather than wrap into a short period.
    uint64_t const seconds = std::min<uint64_t>(milliseconds / 1000, INT32_MAX);
    itimerspec spec{};
    spec.it_interval.tv_sec = static_cast<time_t>(seconds);
    spec.it_interval.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // The first expiry comes one full period after arming, not at once.
    spec.it_value = spec.it_interval;
    return spec;
}

tresult Vst3RunLoop::registerTimer(ITimerHandler* handler, uint64_t milliseconds)
{
    if (handler == nullptr) {
        mInstance.pluginMisbehaving(mFaults.nullTimerHandler,
                                    "IRunLoop::registerTimer() was called with a null timer handler");
        return kInvalidArgument;
    }
    PluginHost* const host = mInstance.getPluginHost();
    LockGuard lock(host->getEventLoopMutex());
    // Here the handler is the key, so it can have one timer at a time; to change the period, the
    // plug-in has to unregister first.
    if (std::any_of(mTimers.begin(), mTimers.end(),
                    [handler](Vst3RunLoopTimer const& entry) { return entry.handler.get() == handler; })) {
        mInstance.pluginMisbehaving(mFaults.duplicateTimer,
                                    "IRunLoop::registerTimer() was called twice for the same timer handler object");
        return kInvalidArgument;
    }
    // The monotonic clock keeps periods unaffected when the system time is set. TFD_NONBLOCK lets
    // the read in the callback return at once if no expiry is pending, rather than stall the main
    // thread.
    int const fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        mInstance.logError("error: IRunLoop::registerTimer() failed due to a timerfd_create() failure");
        return kInternalError;
    }
    // A period of 0 disarms the timer: registered, but it never fires.
    itimerspec const spec = getTimerSpec(milliseconds);
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        ::close(fd);
        mInstance.logError("error: IRunLoop::registerTimer(): timerfd_settime() failed");
        return kInternalError;
    }
    IPtr<ITimerHandler> const held(handler);
    bool const added = host->getEventLoop().addFd(fd, EPOLLIN, [host, held, fd](uint32_t) {
        PluginHost* const loopHost = host;
        IPtr<ITimerHandler> const target = held;
        // Drains the expiry count: expirations that piled up give one call.
        char buffer[512];
        // Has to happen before onTimer(), where the handler may unregister itself and so close fd.
        // Without the read the descriptor would stay readable and wake the loop again and again.
        [[maybe_unused]] ssize_t const ignored = ::read(fd, buffer, sizeof(buffer));
        loopHost->beginEvent();
        target->onTimer();
        loopHost->endEvent();
    });
    if (!added) {
        // A fresh timerfd is never watched yet: the kernel refused it (logged by the loop).
        ::close(fd);
        return kInternalError;
    }
    // The listed interval is capped, not the timer: 5000000000 ms is listed as 4294967295, while
    // the timerfd runs with 5000000 s.
    mTimers.push_back({held, fd, static_cast<uint32_t>(std::min<uint64_t>(milliseconds, UINT32_MAX))});
    return kResultOk;
}

tresult Vst3RunLoop::unregisterTimer(ITimerHandler* handler)
{
    if (handler == nullptr) {
        mInstance.pluginMisbehaving(mFaults.nullUnregisterTimer,
                                    "IRunLoop::unregisterTimer() was called with a null timer handler");
        return kInvalidArgument;
    }
    // Keeps the handler alive past the erase. Being declared outside the locked block, it is
    // released after the mutex, so a handler destroyed by this last release does not run its
    // destructor under the lock.
    IPtr<ITimerHandler> const keep(handler);
    {
        PluginHost* const host = mInstance.getPluginHost();
        LockGuard lock(host->getEventLoopMutex());
        auto const entry = std::find_if(mTimers.begin(), mTimers.end(),
                                        [handler](Vst3RunLoopTimer const& timer) { return timer.handler.get() == handler; });
        if (entry != mTimers.end()) {
            // Removed from the loop before the close: once closed, the number can be reused by
            // another thread, and the removal could then hit a foreign descriptor. Unlike an event
            // handler's descriptor, this one was created by registerTimer() and is closed here.
            host->getEventLoop().removeFd(entry->fd);
            ::close(entry->fd);
            mTimers.erase(entry);
            return kResultOk;
        }
    }
    // Reached only when no timer matched, with the mutex already released.
    mInstance.pluginMisbehaving(mFaults.unknownTimer,
                                "IRunLoop::unregisterTimer() was called with an an unknown timer handler");
    return kInvalidArgument;
}
