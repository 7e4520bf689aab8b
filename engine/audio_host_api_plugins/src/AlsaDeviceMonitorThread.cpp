/*
 * Watches udev for sound device events and turns them into devicesChanged calls on the engine
 * event thread. One monitor serves the process: startForProcess creates it, and retargetForProcess
 * swaps its model or, given null, stops and joins it, as does unloading the library. The process
 * lock guards which monitor exists; a second lock guards its target. requestStop must come before
 * join, because the thread sleeps in select without a timeout.
 */
#include "AlsaDeviceMonitorThread.h"

#include <libudev.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/core/LockGuard.h"
#include "qel/core/EngineEventThread.h"

namespace qel::preferences {

using base::core::LockGuard;
using base::core::SmartPtr;

namespace {

void stopAndJoin(SmartPtr<AlsaDeviceMonitorThread> monitor)
{
    if (monitor) {
        monitor->requestStop();
        monitor->join();
    }
}

// The process's monitor. Its destructor runs when the library is unloaded, which must
// not happen under a running monitor.
struct ProcessMonitor {
    base::core::Mutex lock;
    SmartPtr<AlsaDeviceMonitorThread> monitor;

    ~ProcessMonitor()
    {
        SmartPtr<AlsaDeviceMonitorThread> running;
        {
            LockGuard guard(lock);
            // Moving the pointer out under the lock and joining after its release keeps
            // getForProcess and the other callers from waiting until the thread has ended.
            running = std::move(monitor);
        }
        stopAndJoin(std::move(running));
    }
} gProcessMonitor;

base::core::Mutex& processMonitorLock()
{
    return gProcessMonitor.lock;
}

SmartPtr<AlsaDeviceMonitorThread>& processMonitor()
{
    return gProcessMonitor.monitor;
}

} // namespace

AlsaDeviceMonitorThread::AlsaDeviceMonitorThread(AudioHostApi* target)
    : Thread("ALSA device monitor"), mTarget(target), mStop(false), mWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

AlsaDeviceMonitorThread::~AlsaDeviceMonitorThread()
{
    if (mWakeFd >= 0) {
        close(mWakeFd);
    }
}

void AlsaDeviceMonitorThread::startForProcess(AudioHostApi* target)
{
    LockGuard guard(processMonitorLock());
    // With a monitor already present the call does nothing: that monitor keeps its current target.
    if (!processMonitor()) {
        processMonitor() = SmartPtr<AlsaDeviceMonitorThread>(new AlsaDeviceMonitorThread(target));
        processMonitor()->start();
    }
}

void AlsaDeviceMonitorThread::retargetForProcess(AudioHostApi* target)
{
    SmartPtr<AlsaDeviceMonitorThread> stopped;
    {
        LockGuard guard(processMonitorLock());
        if (!processMonitor()) {
            return;
        }
        if (target != nullptr) {
            processMonitor()->setTarget(target);
            return;
        }
        stopped = std::move(processMonitor());
    }
    stopAndJoin(std::move(stopped));
}

SmartPtr<AlsaDeviceMonitorThread> AlsaDeviceMonitorThread::getForProcess()
{
    LockGuard guard(processMonitorLock());
    return processMonitor();
}

void AlsaDeviceMonitorThread::requestStop()
{
    // The flag is set before the wake-up, so the loop finds it true when select returns. The
    // eventfd is never read and stays readable, so a stop requested before the thread reaches
    // select is not lost either.
    mStop.store(true);
    std::uint64_t one = 1;
    if (mWakeFd >= 0) {
        (void)!write(mWakeFd, &one, sizeof one);
    }
}

void AlsaDeviceMonitorThread::setTarget(AudioHostApi* target)
{
    LockGuard guard(mTargetLock);
    mTarget = target;
}

SmartPtr<AudioHostApi> AlsaDeviceMonitorThread::getTarget() const
{
    LockGuard guard(mTargetLock);
    return mTarget;
}

void AlsaDeviceMonitorThread::run()
{
    udev* context = udev_new();
    if (context == nullptr) {
        std::fputs("Cannot create udev context\n", stderr);
        return;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr) {
        udev_unref(context);
        return;
    }
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "sound", nullptr);
    udev_monitor_enable_receiving(monitor);
    int monitorFd = udev_monitor_get_fd(monitor);
    // select watches only descriptors below FD_SETSIZE. In a process holding that many
    // files the monitor ends (no hot-plug notifications) rather than write past its sets.
    if (monitorFd < 0 || monitorFd >= FD_SETSIZE || mWakeFd >= FD_SETSIZE) {
        std::fputs("Cannot wait for udev events: descriptor out of select's range\n", stderr);
        udev_monitor_unref(monitor);
        udev_unref(context);
        return;
    }

    while (!mStop.load()) {
        // select overwrites the set with the ready descriptors, so it is refilled on each pass.
        // Its first argument is one above the highest descriptor: with 12 for udev and 9 for the
        // wake-up, it is 13.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(monitorFd, &readable);
        int highest = monitorFd;
        if (mWakeFd >= 0) {
            FD_SET(mWakeFd, &readable);
            highest = std::max(highest, mWakeFd);
        }
        int ready = select(highest + 1, &readable, nullptr, nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (mStop.load()) {
            break;
        }
        if (!FD_ISSET(monitorFd, &readable)) {
            continue;
        }
        // The event's contents are not used, but it has to be taken off the socket, or select
        // would return at once for the same event.
        udev_device* device = udev_monitor_receive_device(monitor);
        if (device == nullptr) {
            continue;
        }
        // Fetched anew for each event, so a changed target applies from the next event on; with a
        // null target the event is dropped.
        SmartPtr<AudioHostApi> target = getTarget();
        if (target) {
            // The closure holds the model, so a model released meanwhile is not touched.
            qel::core::runOnEngineEventThread(target.get(), [target] { target->devicesChanged(); });
        }
        udev_device_unref(device);
    }
    udev_monitor_unref(monitor);
    udev_unref(context);
}

} // namespace qel::preferences
