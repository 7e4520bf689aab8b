/*
 * Serves the timers and file descriptors a CLAP plug-in asks for from the host's main event loop.
 * The static callbacks turn the clap_host pointer into an instance and refuse a wrong thread; the
 * members then check the plug-in's extension, change the loop under its mutex and keep two lists,
 * mTimers and mPosixFds. A wake-up returns through a lambda to onTimerReady or onFdReady, which
 * calls the plug-in only if the number is still listed. Each registration holds a reference to the
 * instance, so releaseTimersAndFds must drop leftovers. Timer descriptors are created and closed
 * here; the plug-in's own are only watched.
 */
#include "clap/ClapTimerSupport.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/host/PluginHost.h"

using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace ClapTimerSupport {

// Tests each bit by itself, so CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE gives EPOLLIN | EPOLLOUT
// and undefined bits are ignored. Flags of 0 ask for nothing, yet epoll still reports EPOLLERR and
// EPOLLHUP unasked.
uint32_t toEpollEvents(clap_posix_fd_flags flags)
{
    uint32_t events = 0;
    if ((flags & CLAP_POSIX_FD_READ) != 0) {
        events |= EPOLLIN;
    }
    if ((flags & CLAP_POSIX_FD_WRITE) != 0) {
        events |= EPOLLOUT;
    }
    if ((flags & CLAP_POSIX_FD_ERROR) != 0) {
        events |= EPOLLERR;
    }
    return events;
}

// EPOLLHUP has no CLAP flag, so EPOLLIN | EPOLLHUP arrives at the plug-in as CLAP_POSIX_FD_READ
// alone.
clap_posix_fd_flags fromEpollEvents(uint32_t events)
{
    clap_posix_fd_flags flags = 0;
    if ((events & EPOLLIN) != 0) {
        flags |= CLAP_POSIX_FD_READ;
    }
    if ((events & EPOLLOUT) != 0) {
        flags |= CLAP_POSIX_FD_WRITE;
    }
    if ((events & EPOLLERR) != 0) {
        flags |= CLAP_POSIX_FD_ERROR;
    }
    return flags;
}

} // namespace ClapTimerSupport

namespace {

// Plug-ins get no timer faster than this.
constexpr uint32_t MIN_TIMER_PERIOD_MS = 16;

// Takes 64 bits so that an unsigned timer id prints as the plug-in passed it: CLAP_INVALID_ID
// shows as 4294967295, not -1.
String withNumber(char const* text, int64_t number)
{
    return String(StringBuilder(text).append(number));
}

bool contains(std::vector<int32_t> const& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The value must be in the list, since erasing end() is undefined. unregisterTimer checks with
// contains() first, unregisterFd through checkListedFd().
void erase(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::find(list.begin(), list.end(), value));
}

} // namespace

// --- The clap_host callbacks -------------------------------------------------------------------------

bool ClapPluginInstance::clapRegisterTimer(clap_host const* host, uint32_t periodMs, clap_id* timerId)
{
    ClapPluginInstance* instance = fromHost(host);
    // The null test must come first, as checkMainThread is a member. The thread test matters
    // because mTimers and mPosixFds are changed without a lock; the event loop's mutex is held
    // only around calls to the loop.
    if (instance == nullptr || !instance->checkMainThread("clap_host_event_loop.register_timer")) {
        return false;
    }
    return instance->registerTimer(periodMs, timerId);
}

bool ClapPluginInstance::clapUnregisterTimer(clap_host const* host, clap_id timerId)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr || !instance->checkMainThread("clap_host_event_loop.unregister_timer")) {
        return false;
    }
    return instance->unregisterTimer(timerId);
}

bool ClapPluginInstance::clapRegisterFd(clap_host const* host, int fd, clap_posix_fd_flags flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr || !instance->checkMainThread("clap_host_event_loop.register_fd")) {
        return false;
    }
    return instance->registerFd(fd, flags);
}

bool ClapPluginInstance::clapModifyFd(clap_host const* host, int fd, clap_posix_fd_flags flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr || !instance->checkMainThread("clap_host_event_loop.modify_fd")) {
        return false;
    }
    return instance->modifyFd(fd, flags);
}

bool ClapPluginInstance::clapUnregisterFd(clap_host const* host, int fd)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr || !instance->checkMainThread("clap_host_event_loop.unregister_fd")) {
        return false;
    }
    return instance->unregisterFd(fd);
}

// --- Timers --------------------------------------------------------------------------------------------

bool ClapPluginInstance::registerTimer(uint32_t periodMs, clap_id* timerId)
{
    // Asked for before mTimerSupport is read, because a plug-in may register a timer before the
    // host has otherwise looked up its extensions. Without on_timer there would be nothing to call
    // on expiry.
    queryPluginExtensions();
    if (mTimerSupport == nullptr || mTimerSupport->on_timer == nullptr) {
        pluginMisbehaving(mTimerWithoutExtensionReported,
                          "clap_host_event_loop.register_timer() was called but the plugin do not provide "
                          "clap_plugin_timer_support interface");
        return false;
    }
    // Set ahead of the steps that can fail, so that a failure from here on leaves the plug-in with
    // CLAP_INVALID_ID and not a stale number.
    if (timerId != nullptr) {
        *timerId = CLAP_INVALID_ID;
    }
    // The monotonic clock keeps the period steady when the wall clock is set. Non-blocking mode
    // lets onTimerReady read without ever stalling the main loop, and close-on-exec keeps the
    // descriptor out of child programs.
    int const fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        logError("error: clap_host_event_loop.register_timer() failed due to a timerfd_create() failure");
        return false;
    }
    // A request for 0 or 5 ms becomes 16 ms. The lower bound also keeps the time below from being
    // zero, which would leave the timer disarmed.
    uint32_t const period = std::max(periodMs, MIN_TIMER_PERIOD_MS);
    itimerspec spec{};
    // Split because tv_nsec must stay below one second: 1500 ms gives 1 s and 500 * 1000000 =
    // 500000000 ns. The largest remainder, 999 ms, still fits a 32-bit long.
    spec.it_interval.tv_sec = static_cast<time_t>(period / 1000);
    spec.it_interval.tv_nsec = static_cast<long>(period % 1000) * 1000000L;
    // The first expiry comes one full period after registration, then the interval repeats it.
    spec.it_value = spec.it_interval;
    // Until the descriptor is listed in mTimers nothing else would close it, so both failure paths
    // from here close it themselves.
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        ::close(fd);
        logError("error: clap_host_event_loop.register_timer(): timerfd_settime() failed");
        return false;
    }
    PluginHost& host = *getPluginHost();
    SmartPtr<ClapPluginInstance> self(this);
    bool added;
    {
        LockGuard lock(host.getEventLoopMutex());
        // The captured reference keeps the instance alive for as long as the loop holds this
        // callback. EPOLLIN is the one event asked for, so the callback ignores its argument.
        added = host.getEventLoop().addFd(fd, EPOLLIN, [self, fd](uint32_t) {
            SmartPtr<ClapPluginInstance> const keep = self; // the registration may go inside on_timer
            keep->onTimerReady(fd);
        });
    }
    if (!added) {
        // A fresh timerfd is never watched yet; the kernel refused it (logged by the loop).
        ::close(fd);
        return false;
    }
    // Listed only once the loop has accepted it. The descriptor number doubles as the CLAP timer
    // id, which is how unregisterTimer and onTimerReady find it again without a table.
    mTimers.push_back(fd);
    if (timerId != nullptr) {
        *timerId = static_cast<clap_id>(fd);
    }
    return true;
}

bool ClapPluginInstance::unregisterTimer(clap_id timerId)
{
    SmartPtr<ClapPluginInstance> const keep(this); // a registration may hold the last reference
    queryPluginExtensions();
    if (mTimerSupport == nullptr || mTimerSupport->on_timer == nullptr) {
        pluginMisbehaving(mUnregisterTimerWithoutExtensionReported,
                          "clap_host_event_loop.unregister_timer() was called but the plugin do not provide "
                          "clap_plugin_timer_support interface");
        return false;
    }
    int32_t const fd = static_cast<int32_t>(timerId);
    // The range test guards the cast above: an id beyond INT32_MAX, such as CLAP_INVALID_ID, would
    // turn into a negative number. The list test keeps a plug-in from closing a descriptor that is
    // not one of its timers.
    if (timerId > static_cast<clap_id>(INT32_MAX) || !contains(mTimers, fd)) {
        pluginMisbehaving(mUnknownTimerReported,
                          withNumber("clap_host_event_loop.unregister_timer() was called with an unknown timer_id: ",
                                     static_cast<int64_t>(timerId)));
        return false;
    }
    PluginHost& host = *getPluginHost();
    {
        LockGuard lock(host.getEventLoopMutex());
        // Taken out of the loop before it is closed, since a closed number can be given to the
        // next descriptor opened and the loop would then be holding that one.
        host.getEventLoop().removeFd(fd);
    }
    ::close(fd);
    erase(mTimers, fd);
    return true;
}

void ClapPluginInstance::onTimerReady(int32_t timerFd)
{
    // Clears the expiry count, so that the level-triggered wait does not wake again at once.
    char buffer[512];
    // A timerfd hands over its count as eight bytes, however large the buffer. The count is
    // dropped, so a 16 ms timer that expired six times while the main thread was busy causes one
    // on_timer call, not six.
    [[maybe_unused]] ssize_t const ignored = ::read(timerFd, buffer, sizeof(buffer));
    // A timer that is no longer listed, or an instance without its plug-in, gets no call.
    // Returning here also keeps beginEvent and endEvent paired.
    if (mPlugin == nullptr || mTimerSupport == nullptr || !contains(mTimers, timerFd)) {
        return;
    }
    PluginHost& host = *getPluginHost();
    host.beginEvent();
    // The plug-in may unregister this very timer inside the call. Nothing after it reads mTimers,
    // and the host reference was fetched beforehand.
    mTimerSupport->on_timer(mPlugin, static_cast<clap_id>(timerFd));
    host.endEvent();
}

// --- File descriptors -----------------------------------------------------------------------------------

bool ClapPluginInstance::registerFd(int fd, clap_posix_fd_flags flags)
{
    queryPluginExtensions();
    if (mPosixFdSupport == nullptr || mPosixFdSupport->on_fd == nullptr) {
        pluginMisbehaving(mFdWithoutExtensionReported,
                          "clap_host_posix_fd_support.register_fd() was called but the plugin do not provide "
                          "clap_plugin_posix_fd_support interface");
        return false;
    }
    if (fd < 0) {
        pluginMisbehaving(mInvalidFdReported,
                          withNumber("Plugin called clap_host_posix_fd_support.register_fd with an invalid fd: ", fd));
        return false;
    }
    // One registration per number: a second would put the descriptor in mPosixFds twice, and a
    // single unregister would leave one entry behind.
    if (contains(mPosixFds, fd)) {
        pluginMisbehaving(
            mDuplicateFdReported,
            withNumber("clap_host_posix_fd_support.register_fd() was called twice for the same file descriptor: ", fd));
        return false;
    }
    PluginHost& host = *getPluginHost();
    SmartPtr<ClapPluginInstance> self(this);
    bool added;
    {
        LockGuard lock(host.getEventLoopMutex());
        // As with timers, the callback owns a reference to the instance, which lasts until
        // unregisterFd or releaseTimersAndFds removes the registration.
        added = host.getEventLoop().addFd(fd, ClapTimerSupport::toEpollEvents(flags), [self, fd](uint32_t events) {
            SmartPtr<ClapPluginInstance> const keep = self; // the registration may go inside on_fd
            keep->onFdReady(fd, events);
        });
    }
    if (!added) {
        // Not listed: unregistering or shutting down must never remove what the loop
        // watches for the host itself (its X connection, action queue or tick).
        pluginMisbehaving(
            mUnwatchableFdReported,
            withNumber("clap_host_posix_fd_support.register_fd() was called for a file descriptor the host cannot "
                       "watch: ",
                       fd));
        return false;
    }
    mPosixFds.push_back(fd);
    return true;
}

// The checks shared by modifyFd and unregisterFd, in a fixed order: extension, sign, then
// membership of mPosixFds. The modify argument picks the call's name in the message and a separate
// report flag, so misuse of one call is tracked apart from the other.
bool ClapPluginInstance::checkListedFd(int fd, bool modify)
{
    queryPluginExtensions();
    char const* const call = modify ? "modify_fd" : "unregister_fd";
    if (mPosixFdSupport == nullptr || mPosixFdSupport->on_fd == nullptr) {
        pluginMisbehaving(modify ? mModifyFdWithoutExtensionReported : mUnregisterFdWithoutExtensionReported,
                          String(StringBuilder("clap_host_posix_fd_support.")
                                     .append(call)
                                     .append("() was called but the plugin do not provide "
                                             "clap_plugin_posix_fd_support interface")));
        return false;
    }
    if (fd < 0) {
        pluginMisbehaving(modify ? mInvalidModifyFdReported : mInvalidUnregisterFdReported,
                          String(StringBuilder("Plugin called clap_host_event_loop.")
                                     .append(call)
                                     .append(" with an invalid fd: ")
                                     .append(fd)));
        return false;
    }
    if (!contains(mPosixFds, fd)) {
        pluginMisbehaving(modify ? mUnknownModifyFdReported : mUnknownUnregisterFdReported,
                          String(StringBuilder("clap_host_event_loop.")
                                     .append(call)
                                     .append("() was with an unknown file descriptor: ")
                                     .append(fd)));
        return false;
    }
    return true;
}

bool ClapPluginInstance::modifyFd(int fd, clap_posix_fd_flags flags)
{
    // Only descriptors the plug-in registered get past this, so it cannot change the events of one
    // the host watches for itself.
    if (!checkListedFd(fd, true)) {
        return false;
    }
    PluginHost& host = *getPluginHost();
    LockGuard lock(host.getEventLoopMutex());
    host.getEventLoop().modFd(fd, ClapTimerSupport::toEpollEvents(flags));
    return true;
}

bool ClapPluginInstance::unregisterFd(int fd)
{
    SmartPtr<ClapPluginInstance> const keep(this); // a registration may hold the last reference
    if (!checkListedFd(fd, false)) {
        return false;
    }
    PluginHost& host = *getPluginHost();
    {
        LockGuard lock(host.getEventLoopMutex());
        host.getEventLoop().removeFd(fd);
    }
    // The descriptor is the plug-in's own: it stays open.
    erase(mPosixFds, fd);
    return true;
}

void ClapPluginInstance::onFdReady(int32_t fd, uint32_t epollEvents)
{
    // Stops an event for a descriptor that was unregistered before its turn came, or for an
    // instance whose plug-in is gone.
    if (mPlugin == nullptr || mPosixFdSupport == nullptr || !contains(mPosixFds, fd)) {
        return;
    }
    PluginHost& host = *getPluginHost();
    host.beginEvent();
    mPosixFdSupport->on_fd(mPlugin, fd, ClapTimerSupport::fromEpollEvents(epollEvents));
    host.endEvent();
}

void ClapPluginInstance::releaseTimersAndFds()
{
    SmartPtr<ClapPluginInstance> const keep(this); // a registration may hold the last reference
    PluginHost& host = *getPluginHost();
    // A plug-in that unregistered everything leaves both lists empty, so nothing is reported or
    // removed, and a second call does nothing.
    if (!mPosixFds.empty()) {
        pluginMisbehaving(mLeftoverFdsReported,
                          "the plugin did not unregister file descriptors using clap_fd_support.unregister()");
        LockGuard lock(host.getEventLoopMutex());
        // Removing a registration also lets go of its reference to this instance. The descriptors
        // themselves are left open for the plug-in to close.
        for (int32_t fd : mPosixFds) {
            host.getEventLoop().removeFd(fd);
        }
        mPosixFds.clear();
    }
    if (!mTimers.empty()) {
        pluginMisbehaving(mLeftoverTimersReported,
                          "the plugin did not unregister timers using clap_timer_support.unregister()");
        LockGuard lock(host.getEventLoopMutex());
        // Unlike the plug-in's descriptors, these were opened by registerTimer, so they are closed
        // here, again after leaving the loop.
        for (int32_t fd : mTimers) {
            host.getEventLoop().removeFd(fd);
            ::close(fd);
        }
        mTimers.clear();
    }
}
