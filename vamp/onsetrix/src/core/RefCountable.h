#pragma once

#include <atomic>
#include <cstdint>

namespace base::core {

// Light reference-counted base: an atomic count, deleted through the virtual destructor
// when the last reference goes. Any thread.
class RefCountable {
public:
    RefCountable() = default;
    RefCountable(const RefCountable&) = delete;
    RefCountable& operator=(const RefCountable&) = delete;

    void incrementRefCount() const { mRefCount.fetch_add(1, std::memory_order_relaxed); }

    void decrementRefCount() const
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    int32_t getRefCount() const { return mRefCount.load(std::memory_order_relaxed); }

protected:
    virtual ~RefCountable() = default;

private:
    mutable std::atomic<int32_t> mRefCount{0};
};

} // namespace base::core
