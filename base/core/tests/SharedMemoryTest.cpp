/*
 * Exercises shared memory built on System V segments. Creating one yields zero-filled memory whose
 * name is the segment id in decimal, and another process attaches by that name and a size. Because
 * a segment is marked for removal at creation, its creator must stay attached until the peer has
 * opened it.
 */
#include "base/core/SharedMemory.h"

#include <sys/shm.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/core/IOException.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::ioErrorMessage;
using base::core::testing::runInChild;

namespace {

// Probes by attaching, and detaches at once so that the probe does not itself keep a marked
// segment alive. Failure of shmat is -1 cast to a pointer, not null.
bool segmentExists(int id)
{
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        return false;
    }
    shmdt(address);
    return true;
}

} // namespace

TEST(SharedMemoryTest, ServerAndClientShareZeroFilledMemoryAcrossFork)
{
    constexpr uint32_t size = 256 * 1024;
    SmartPtr<SharedMemory> server = SharedMemory::create(size);
    ASSERT_NE(server->getBaseAddress(), nullptr);
    EXPECT_EQ(server->getSize(), size);
    EXPECT_EQ(String::fromInt(server->getName().asInt32()), server->getName());

    // Private to the user, and already marked for removal: a crash cannot leak it.
    struct shmid_ds status;
    ASSERT_EQ(shmctl(server->getName().asInt32(), IPC_STAT, &status), 0);
    EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);
    EXPECT_NE(status.shm_perm.mode & SHM_DEST, 0u);
    EXPECT_EQ(status.shm_perm.__key, IPC_PRIVATE);

    // Through volatile each read goes to memory, so the last check sees the child's byte and not a
    // remembered value.
    auto* bytes = static_cast<uint8_t volatile*>(server->getBaseAddress());
    bool allZero = true;
    for (uint32_t i = 0; i < size; ++i) {
        allZero = allZero && bytes[i] == 0;
    }
    EXPECT_TRUE(allZero);

    bytes[0] = 0x5A;
    // A copy is needed because server is dropped before the name is last used.
    String name = server->getName();
    int childResult = runInChild([&] {
        SmartPtr<SharedMemory> client = SharedMemory::open(name, size);
        auto* shared = static_cast<uint8_t volatile*>(client->getBaseAddress());
        if (shared[0] != 0x5A) {
            return 2;
        }
        // Writing the last byte shows that the attachment spans the whole size.
        shared[size - 1] = 0xA5;
        return 0;
    }).exitStatus;
    EXPECT_EQ(childResult, 0);
    EXPECT_EQ(bytes[size - 1], 0xA5);

    // Marked for removal at creation: once the last attachment goes, so does the segment.
    int id = name.asInt32();
    EXPECT_TRUE(segmentExists(id));
    // The child's attachment ended with its process, so this drops the last one.
    server = nullptr;
    EXPECT_FALSE(segmentExists(id));
    // With the system's reason: the id names no segment any more.
    EXPECT_EQ(ioErrorMessage([&] { SharedMemory::open(name, size); }),
              "Error attaching to shared memory with name " + name.getStdString() + ": " + strerror(EINVAL));
}

TEST(SharedMemoryTest, OpenRefusesBadNamesAndShortSegments)
{
    // Searching backwards from position 0 tests for a prefix, which leaves the system's own reason
    // text open.
    EXPECT_EQ(ioErrorMessage([] { SharedMemory::open("abc", 16); }).rfind("System V shared memory id is not a valid integer abc: ", 0), 0u);

    SmartPtr<SharedMemory> server = SharedMemory::create(4096);
    // A peer that hands over a smaller segment than agreed must not be written past its end.
    std::string message = ioErrorMessage([&] { SharedMemory::open(server->getName(), 1u << 20); });
    EXPECT_EQ(message.rfind("Error attaching to shared memory with name " + server->getName().getStdString() + ": ", 0), 0u) << message;
    // The same segment opens at its real size, so the refusal above was due to the size.
    EXPECT_NE(SharedMemory::open(server->getName(), 4096)->getBaseAddress(), nullptr);
}

TEST(SharedMemoryTest, CreateReportsRefusedSize)
{
    // Linux refuses segments of fewer than 1 byte, so the system call itself fails here.
    std::string message = ioErrorMessage([] { SharedMemory::create(0); });
    EXPECT_EQ(message.rfind("Could not create anonymous server side shared memory with size: 0: ", 0), 0u) << message;
}
