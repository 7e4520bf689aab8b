#include "base/core/Epoll.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

namespace {

String systemCallFailure(char const* what, int error)
{
    return StringBuilder().append(what).append(getSystemError(error)).toString();
}

} // namespace

Epoll::Epoll(char const* name) : mFd(-1), mLogCategory(StringBuilder().append(name).append(" Epoll").toString())
{
    mFd = epoll_create1(EPOLL_CLOEXEC);
    if (mFd < 0) {
        mFd = -1;
        log(mLogCategory, LogSeverity::Error, String("Error creating epoll file descriptor"));
    }
}

Epoll::~Epoll()
{
    if (mFd >= 0) {
        log(mLogCategory, LogSeverity::Info, String("Closing epoll file descriptor"));
        ::close(mFd);
        mFd = -1;
    }
}

bool Epoll::addFd(int32_t fd, uint32_t events, Callback callback)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(mFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        log(mLogCategory, LogSeverity::Error, systemCallFailure("addFd epoll_ctl: ", errno));
        // A duplicate keeps its first callback; a refused descriptor's callback could never run.
        return false;
    }
    mCallbacks.emplace(fd, std::move(callback));
    return true;
}

void Epoll::modFd(int32_t fd, uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(mFd, EPOLL_CTL_MOD, fd, &event) != 0) {
        log(mLogCategory, LogSeverity::Error, systemCallFailure("modFd epoll_ctl: ", errno));
    }
}

void Epoll::removeFd(int32_t fd)
{
    // Without an epoll descriptor there is nothing to unregister from.
    if (mFd >= 0 && epoll_ctl(mFd, EPOLL_CTL_DEL, fd, nullptr) != 0) {
        log(mLogCategory, LogSeverity::Error, systemCallFailure("removeFd epoll_ctl: ", errno));
    }
    mCallbacks.erase(fd);
}

void Epoll::wait(int32_t timeoutMillis)
{
    // A loop around a wait that cannot block would spin for ever: every failure ends it.
    if (mFd == -1) {
        throw IOException("Cannot wait on an epoll file descriptor that is not open");
    }
    epoll_event events[kMaxEvents];
    int count = epoll_wait(mFd, events, kMaxEvents, timeoutMillis);
    if (count < 0) {
        int error = errno;
        if (error == EINTR) {
            return;
        }
        if (error == EBADF || error == EINVAL) {
            // Closed by other code in the process (EINVAL: its number already belongs
            // to another descriptor, which the destructor must not close).
            mFd = -1;
            throw IOException(systemCallFailure("The epoll file descriptor was closed elsewhere: epoll_wait: ", error));
        }
        throw IOException(systemCallFailure("epoll_wait: ", error));
    }
    for (int i = 0; i < count; ++i) {
        auto found = mCallbacks.find(events[i].data.fd);
        if (found == mCallbacks.end()) {
            // Removed by an earlier callback of this batch.
            continue;
        }
        // A copy, because the callback may remove (and so destroy) its own entry.
        Callback callback = found->second;
        callback(events[i].events);
    }
}

} // namespace base::core
