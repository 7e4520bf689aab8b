/*
 * Deletes a shared object when its last reference is dropped.
 */
#include "base/core/RefCountable.h"

namespace base::core {

RefCountable::~RefCountable() = default;

int RefCountable::decrementRefCount() const noexcept
{
    int count = mRefCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    // Returns the local copy, since the object may be gone.
    return count;
}

} // namespace base::core
