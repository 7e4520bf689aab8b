#pragma once

#include <atomic>

namespace base::core {

// Light intrusive reference counting for value holders (string buffers, exceptions,
// input streams, tasks). No deleted mark, no release hooks, general heap only.
// Any thread may take or release references.
class RefCountable {
public:
    RefCountable() noexcept : mRefCount(0) {}
    // A copy is a new object: it starts unowned.
    RefCountable(RefCountable const&) noexcept : mRefCount(0) {}
    RefCountable& operator=(RefCountable const&) noexcept { return *this; }
    virtual ~RefCountable();

    int getRefCount() const noexcept { return mRefCount.load(); }
    int incrementRefCount() const noexcept { return mRefCount.fetch_add(1) + 1; }
    // Whoever brings the count to 0 deletes the object.
    int decrementRefCount() const noexcept;

private:
    mutable std::atomic<int> mRefCount;
};

} // namespace base::core
