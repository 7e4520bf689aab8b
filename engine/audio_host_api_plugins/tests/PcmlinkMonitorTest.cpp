// The "ALSA device monitor" thread: its lifetime and the hot-plug notifications it posts.

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "LogCapture.h"
#include "PcmlinkFixture.h"
#include "support/ThreadsByName.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Threads of this process whose name is the monitor's (the system keeps 15 bytes).
int countMonitorThreads()
{
    // The full name "ALSA device monitor" has 19 characters, so the kernel holds only its first
    // 15, "ALSA device mon", and the search has to use that cut form.
    return static_cast<int>(base::core::testing::threadsNamed("ALSA device mon").size());
}

// The new thread names itself once it runs: wait a while for the expected count.
int waitForMonitorThreads(int expected)
{
    // Up to 2000 tries 5 ms apart give the thread about ten seconds. The last count is returned
    // even when it never matched, so the caller's check prints the number really seen.
    int count = countMonitorThreads();
    for (int attempt = 0; attempt < 2000 && count != expected; ++attempt) {
        usleep(5000);
        count = countMonitorThreads();
    }
    return count;
}

// MurmurHash2 in its 32-bit form with seed 0, which is why h starts as the bare length. libudev
// hashes subsystem names this way, and a listener that filters by subsystem compares this value.
// "sound" has 5 bytes: one round takes "soun" and the tail switch takes the "d".
std::uint32_t murmurHash2(std::string const& text)
{
    std::uint32_t const m = 0x5bd1e995;
    auto length = static_cast<std::uint32_t>(text.size());
    std::uint32_t h = length;
    auto const* data = reinterpret_cast<unsigned char const*>(text.data());
    while (length >= 4) {
        std::uint32_t k;
        // memcpy reads the word at any alignment, in the byte order of the machine.
        std::memcpy(&k, data, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        length -= 4;
    }
    // The cases fall through so that 3, 2 or 1 leftover bytes are folded in before the one
    // multiplication. With no bytes left, h goes straight to the final mixing.
    switch (length) {
    case 3: h ^= static_cast<std::uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<std::uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// Sends one "sound" event in libudev's format to the udev multicast group, as udevd
// would. Needs root; false when the message cannot be sent.
bool injectSoundEvent(int sequence)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return false;
    }
    // nl_pid stays 0, which lets the kernel pick a free netlink address for this socket at bind.
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);

    // Each property ends in a NUL, the last one too, and propertiesLength counts them all. The
    // NULs are appended as single characters because a literal holding one would be cut off there.
    std::string properties = "ACTION=change";
    properties += '\0';
    properties += "DEVPATH=/devices/virtual/sound/card9";
    properties += '\0';
    properties += "SUBSYSTEM=sound";
    properties += '\0';
    properties += "SEQNUM=" + std::to_string(sequence);
    properties += '\0';

    // Eight prefix bytes and eight 32-bit fields make 40 bytes with no padding. That size serves
    // as both headerSize and propertiesOffset, since the properties follow directly.
    struct Header {
        char prefix[8];
        std::uint32_t magic;
        std::uint32_t headerSize;
        std::uint32_t propertiesOffset;
        std::uint32_t propertiesLength;
        std::uint32_t subsystemHash;
        std::uint32_t devtypeHash;
        std::uint32_t tagBloomHigh;
        std::uint32_t tagBloomLow;
    } header{};
    // Copying 8 bytes takes the seven letters and the terminating NUL.
    std::memcpy(header.prefix, "libudev", 8);
    // The magic and the hashes travel in network byte order, while the sizes and the offset stay
    // in host order. Mixing these up makes a receiver drop the message.
    header.magic = htonl(0xfeedcafe);
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = static_cast<std::uint32_t>(properties.size());
    // The devtype hash and the tag bloom words stay 0 from the initialiser, as the event names no
    // devtype and no tags.
    header.subsystemHash = htonl(murmurHash2("sound"));

    std::string message(reinterpret_cast<char const*>(&header), sizeof header);
    message += properties;
    sockaddr_nl group{};
    group.nl_family = AF_NETLINK;
    // nl_groups is a bit mask: the value 2 is the second bit and so group 2. The value 1 would be
    // the group that carries the kernel's own events.
    group.nl_groups = 2;
    // True means that the kernel took the whole message, not that anybody was listening.
    bool sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) ==
                static_cast<ssize_t>(message.size());
    close(fd);
    return sent;
}

} // namespace

class PcmlinkMonitorTest : public PcmlinkFixture {};

TEST_F(PcmlinkMonitorTest, OneMonitorLivesAsLongAsAnInitialisedPlugin)
{
    useCards({});
    // A monitor left over from an earlier test would falsify every later count, so the test stops
    // here if there is one.
    ASSERT_EQ(countMonitorThreads(), 0);
    auto first = createPlugin();
    first->initialize();
    EXPECT_EQ(waitForMonitorThreads(1), 1);

    // The second plug-in comes from the same library but has a model of its own, so two live
    // plug-in objects share one monitor.
    base::core::SmartPtr<testengine::RecordingAudioHostApi> secondModel(new testengine::RecordingAudioHostApi());
    auto second = mLibrary->createPlugin(secondModel.get());
    second->initialize();
    EXPECT_EQ(countMonitorThreads(), 1);

    first = nullptr;
    EXPECT_EQ(countMonitorThreads(), 1);
    // The count that follows does not wait: releasing the last plug-in must itself have ended the
    // thread.
    second = nullptr;
    EXPECT_EQ(countMonitorThreads(), 0) << "the monitor must not outlive the plug-in objects";
}

TEST_F(PcmlinkMonitorTest, UnloadingTheLibraryStopsTheMonitor)
{
    useCards({});
    auto plugin = createPlugin();
    plugin->initialize();
    ASSERT_EQ(waitForMonitorThreads(1), 1);
    // An engine that never releases the plug-in object still unloads the library.
    qel::preferences::AudioHostApiPlugin* leaked = plugin.detach();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(leaked);
#endif
    (void)leaked;
    // This call goes through the library, so it has to come before the reset.
    mLibrary->setCardSource(nullptr);
    mLibrary.reset();

    // /proc/self/maps lists what is mapped right now. If the library is still listed after the
    // reset, its code was not unloaded and the final check would prove nothing.
    std::ifstream maps("/proc/self/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    if (mapped.find("/Pcmlink.so") != std::string::npos) {
        GTEST_SKIP() << "the dynamic loader kept the library mapped, so nothing needed stopping";
    }
    EXPECT_EQ(countMonitorThreads(), 0) << "a monitor thread outlived the code it runs";
}

TEST_F(PcmlinkMonitorTest, SoundEventsReachTheFirstLivePluginModel)
{
    useCards({});
    auto first = createPlugin();
    first->initialize();
    base::core::SmartPtr<testengine::RecordingAudioHostApi> secondModel(new testengine::RecordingAudioHostApi());
    auto second = mLibrary->createPlugin(secondModel.get());
    second->initialize();

    bool delivered = false;
    // A multicast message reaches only sockets that have already joined the group, so an event
    // sent before the monitor listens is lost. Hence up to five events, each with a new SEQNUM.
    for (int attempt = 1; attempt <= 5 && !delivered; ++attempt) {
        if (!injectSoundEvent(attempt)) {
            GTEST_SKIP() << "cannot send to the udev netlink group here";
        }
        delivered = mModel->waitForDevicesChanged(1, 0.5);
    }
    if (!delivered) {
        GTEST_SKIP() << "the udev monitor receives nothing on this machine (no udev daemon)";
    }
    // A count of zero means something only after the queued notifications have run, so the queue
    // is drained first.
    testengine::drainEngineEventThread();
    EXPECT_EQ(secondModel->getDevicesChangedCount(), 0) << "only the first plug-in's model is notified";

    // Its plug-in gone, the model of the next live plug-in hears about changes.
    first = nullptr;
    // The check is relative to the count taken after the first plug-in went away. The sequence
    // numbers 100 to 104 stay clear of the 1 to 5 used above.
    int before = secondModel->getDevicesChangedCount();
    for (int attempt = 0; attempt < 5 && secondModel->getDevicesChangedCount() == before; ++attempt) {
        injectSoundEvent(100 + attempt);
        secondModel->waitForDevicesChanged(before + 1, 0.5);
    }
    EXPECT_GT(secondModel->getDevicesChangedCount(), before);
    second = nullptr;
}

TEST_F(PcmlinkMonitorTest, DescriptorsBeyondSelectsRangeEndTheMonitorCleanly)
{
    // An engine that raised its file limit and holds many files: every descriptor the
    // monitor gets is at or above FD_SETSIZE, which select's sets cannot hold.
    rlimit const saved = [] {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit;
    }();
    // A process without privileges can raise its soft limit only up to the hard one, so the hard
    // limit must leave room for FD_SETSIZE and 64 more.
    if (saved.rlim_max < FD_SETSIZE + 64) {
        GTEST_SKIP() << "the file limit cannot be raised above FD_SETSIZE here";
    }
    rlimit raised = saved;
    // The 64 descriptors above FD_SETSIZE are what the plug-in, its monitor and the log capture
    // have to live on.
    raised.rlim_cur = FD_SETSIZE + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    int fd = -1;
    // dup returns the lowest free number, so looping until it reaches FD_SETSIZE also fills the
    // gaps between descriptors already open. The first one out of range is not kept but closed
    // below, which frees its slot for the code under test.
    while ((fd = dup(2)) >= 0 && fd < FD_SETSIZE) {
        fillers.push_back(fd);
    }
    if (fd >= 0) {
        close(fd);
    }

    useCards({});
    auto plugin = createPlugin();
    std::string const log = testsetup::scratchPath("monitor.log");
    bool ended = false;
    {
        testsetup::LogCapture capture(log);
        plugin->initialize();
        // The monitor says why it ends as its last act.
        for (int attempt = 0; attempt < 2000 && !ended; ++attempt) {
            usleep(5000);
            // The whole log is read again on each try, so a line that was only half written last
            // time is found on the next.
            std::vector<unsigned char> const text = testsetup::readFile(log);
            ended = std::string(text.begin(), text.end()).find("Cannot wait for udev events") != std::string::npos;
        }
    }
    plugin = nullptr;   // joins the monitor

    // The descriptors and the limit belong to the whole process, so both are put back before the
    // checks, for the tests that run after this one.
    for (int filler : fillers) {
        close(filler);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(ended) << "the monitor did not end";
    EXPECT_EQ(countMonitorThreads(), 0);
}
