#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "base/core/String.h"

namespace base::core {

// One epoll instance with a callback per watched descriptor. wait() blocks until
// descriptors are ready and calls their callbacks on the waiting thread. A failed
// registration becomes one error line under the log category; a wait that fails
// throws, so that no loop around it spins.
// Not synchronised: one thread (the main loop's) uses it; callbacks may add and remove
// descriptors, their own included, while a batch is being dispatched.
class Epoll {
public:
    using Callback = std::function<void(uint32_t events)>;

    explicit Epoll(char const* name);
    ~Epoll();

    Epoll(Epoll const&) = delete;
    Epoll& operator=(Epoll const&) = delete;

    // Keeps the first callback when fd is already registered. False when the descriptor
    // is not watched for this callback (already registered, or refused by the kernel).
    bool addFd(int32_t fd, uint32_t events, Callback callback);
    void modFd(int32_t fd, uint32_t events);
    // Drops the callback even when the kernel refuses, so a closed descriptor is forgotten.
    void removeFd(int32_t fd);
    // timeoutMillis as epoll_wait takes it; -1 waits without limit. An exception from a
    // callback ends the batch and reaches the caller. Throws an IOException when the
    // wait fails (EINTR aside) or the descriptor is not open; a descriptor closed by
    // other code is given up.
    void wait(int32_t timeoutMillis);

    int32_t getFd() const { return mFd; }

private:
    static constexpr int kMaxEvents = 128;

    int32_t mFd;                // -1 when creation failed or after it was found closed
    String mLogCategory;        // the constructor's name followed by " Epoll"
    std::unordered_map<int32_t, Callback> mCallbacks;
};

} // namespace base::core
