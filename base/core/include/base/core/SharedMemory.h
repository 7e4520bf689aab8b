#pragma once

#include <cstdint>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {

// One System V shared-memory segment attached to this process. The server side
// creates an anonymous segment and passes its name (the decimal segment id) on; the
// client side attaches the same segment by that name. The segment is marked for
// removal as soon as the server has attached it, so it vanishes with the last process
// that detaches and a crash never leaves one behind.
// Made once by a factory, then only read: any thread.
class SharedMemory : public Object {
public:
    // Server side: a new private segment (mode 0600), attached and zero-filled.
    static SmartPtr<SharedMemory> create(uint32_t size);
    // Client side: attaches the existing segment whose id is the decimal number in name.
    static SmartPtr<SharedMemory> open(String const& name, uint32_t size);

    ~SharedMemory() override;

    void* getBaseAddress() const { return mBaseAddress; }
    String const& getName() const { return mName; }
    uint32_t getSize() const { return mSize; }

private:
    SharedMemory(String const& name, uint32_t size);

    String mName;               // decimal segment id; empty until the server has created it
    void* mBaseAddress;         // null while not attached
    uint32_t mSize;             // the size asked for; the client only records it
};

} // namespace base::core
