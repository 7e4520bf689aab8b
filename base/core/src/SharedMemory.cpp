/*
 * Shares a System V memory segment between processes. create() makes and attaches a private
 * segment whose decimal id becomes its name; the peer passes that name and the expected size to
 * open(). The destructor detaches the mapping, and the system drops the segment after the last
 * detach.
 */
#include "base/core/SharedMemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "base/core/IOException.h"
#include "base/core/NumberFormatException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

// Nothing is attached yet. The null address tells the destructor that there is nothing to detach
// if create() or open() throws early.
SharedMemory::SharedMemory(String const& name, uint32_t size) : mName(name), mBaseAddress(nullptr), mSize(size) {}

SharedMemory::~SharedMemory()
{
    if (mBaseAddress != nullptr) {
        shmdt(mBaseAddress);
        mBaseAddress = nullptr;
        mSize = 0;
    }
}

SmartPtr<SharedMemory> SharedMemory::create(uint32_t size)
{
    SmartPtr<SharedMemory> memory(new SharedMemory(String(), size));
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id == -1) {
        StringBuilder message;
        message.append("Could not create anonymous server side shared memory with size: ").append(size).append(": ").append(getSystemError());
        throw IOException(message.toString());
    }
    // The name is the id in decimal, the form that open() parses back.
    memory->mName = StringBuilder().append(id).toString();
    void* address = shmat(id, nullptr, 0);
    // Marked before anything else can fail, so no path leaves the segment behind.
    int attachError = errno;
    // On Linux a segment marked for removal lives on while it is attached, and can still be
    // attached by id, so a peer must open it while this side holds it.
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
        StringBuilder message;
        message.append("Could not attach to anonymous server side shader memory with size: ").append(size).append(": ").append(getSystemError(attachError));
        throw IOException(message.toString());
    }
    memory->mBaseAddress = address;
    std::memset(address, 0, size);
    return memory;
}

SmartPtr<SharedMemory> SharedMemory::open(String const& name, uint32_t size)
{
    SmartPtr<SharedMemory> memory(new SharedMemory(name, size));
    int id;
    try {
        // A malformed name is reported as an IOException, like the other failures here.
        id = name.asInt32(10);
    } catch (NumberFormatException& e) {
        StringBuilder message;
        message.append("System V shared memory id is not a valid integer ").append(name).append(": ").append(e.getMessage());
        throw IOException(message.toString());
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        throw IOException(
            StringBuilder().append("Error attaching to shared memory with name ").append(name).append(": ").append(getSystemError()).toString());
    }
    // Stored before the size check, so that the destructor detaches the segment if the check
    // throws.
    memory->mBaseAddress = address;
    // The id comes from the peer: a segment smaller than the size this side is about to
    // use would let it run off the end of the mapping.
    struct shmid_ds status;
    if (shmctl(id, IPC_STAT, &status) != 0 || status.shm_segsz < size) {
        StringBuilder message;
        message.append("Error attaching to shared memory with name ").append(name).append(": the segment is smaller than ").append(size).append(" bytes");
        throw IOException(message.toString());
    }
    return memory;
}

} // namespace base::core
