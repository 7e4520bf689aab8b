#pragma once

#include "base/core/Char.h"
#include "base/core/RefCountable.h"

namespace base::core {

// The immutable, shared storage of a String: a heap block of code points ending in 0.
// Never modified after construction, so any thread may read it.
class StringBuffer : public RefCountable {
public:
    // Takes ownership of `data`, a block from std::malloc of `size` characters, the
    // terminating 0 included.
    StringBuffer(Char* data, unsigned int size) noexcept : mData(data), mSize(size) {}
    StringBuffer(StringBuffer const&) = delete;
    StringBuffer& operator=(StringBuffer const&) = delete;
    ~StringBuffer() override;

    // Allocates a buffer for `length` characters plus the terminator; the terminator is
    // written, the characters are the caller's to fill.
    static StringBuffer* create(unsigned int length);

    Char* getData() const noexcept { return mData; }
    // Characters in the block, the terminating 0 included.
    unsigned int getSize() const noexcept { return mSize; }
    unsigned int getLength() const noexcept { return mSize - 1; }

private:
    Char* mData;
    unsigned int mSize;
};

} // namespace base::core
