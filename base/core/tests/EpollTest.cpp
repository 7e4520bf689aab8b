#include "base/core/Epoll.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::captureFd;
using base::core::testing::runInChild;

namespace {

// Event descriptors that are ready at once.
class ReadyDescriptors {
public:
    explicit ReadyDescriptors(int count)
    {
        for (int i = 0; i < count; ++i) {
            mFds.push_back(eventfd(1, EFD_CLOEXEC));
        }
    }
    ~ReadyDescriptors()
    {
        for (int fd : mFds) {
            close(fd);
        }
    }
    std::vector<int> const& fds() const { return mFds; }

private:
    std::vector<int> mFds;
};

} // namespace

TEST(EpollTest, CallbacksMayRemoveDescriptorsOfTheRunningBatch)
{
    Epoll epoll("Test");
    ReadyDescriptors ready(4);
    std::vector<int> calls;
    for (int fd : ready.fds()) {
        // Whichever runs first removes every descriptor, its own included; the copy of
        // the callback keeps the running one alive.
        epoll.addFd(fd, EPOLLIN, [&, fd](uint32_t events) {
            calls.push_back(fd);
            EXPECT_TRUE(events & EPOLLIN);
            for (int other : ready.fds()) {
                epoll.removeFd(other);
            }
        });
    }
    epoll.wait(1000);
    EXPECT_EQ(calls.size(), 1u);
    epoll.wait(0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(EpollTest, CallbackMayAddDescriptorsWhileDispatching)
{
    Epoll epoll("Test");
    ReadyDescriptors ready(2);
    int laterCalls = 0;
    epoll.addFd(ready.fds()[0], EPOLLIN, [&](uint32_t) {
        epoll.removeFd(ready.fds()[0]);
        epoll.addFd(ready.fds()[1], EPOLLIN, [&](uint32_t) { ++laterCalls; });
    });
    epoll.wait(1000);
    epoll.wait(1000);
    EXPECT_EQ(laterCalls, 1);
}

TEST(EpollTest, DispatchesAtMost128EventsPerWait)
{
    ReadyDescriptors ready(130);
    Epoll epoll("Test");
    std::set<int> seen;
    for (int fd : ready.fds()) {
        epoll.addFd(fd, EPOLLIN, [&, fd](uint32_t) {
            seen.insert(fd);
            epoll.removeFd(fd);
        });
    }
    epoll.wait(1000);
    EXPECT_EQ(seen.size(), 128u);
    epoll.wait(1000);
    EXPECT_EQ(seen.size(), 130u);
}

TEST(EpollTest, CallbackExceptionEndsTheBatchAndReachesTheCaller)
{
    Epoll epoll("Test");
    ReadyDescriptors ready(3);
    int calls = 0;
    for (int fd : ready.fds()) {
        epoll.addFd(fd, EPOLLIN, [&](uint32_t) {
            ++calls;
            throw std::runtime_error("callback failed");
        });
    }
    EXPECT_THROW(epoll.wait(1000), std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(EpollTest, FailuresAreLoggedNotThrown)
{
    ReadyDescriptors ready(1);
    int fd = ready.fds()[0];
    Epoll epoll("Test");
    int firstCalls = 0;
    int secondCalls = 0;
    std::string log = captureFd(1, [&] {
        epoll.addFd(fd, EPOLLIN, [&](uint32_t) { ++firstCalls; });
        epoll.addFd(fd, EPOLLIN, [&](uint32_t) { ++secondCalls; });
        epoll.removeFd(12345);
        epoll.modFd(12345, EPOLLIN);
        epoll.wait(1000);
        close(epoll.getFd());
        epoll.wait(0);
        epoll.wait(-1);
    });

    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_NE(log.find(" Test Epoll error] addFd epoll_ctl: File exists"), std::string::npos) << log;
    EXPECT_NE(log.find(" Test Epoll error] removeFd epoll_ctl: "), std::string::npos) << log;
    EXPECT_NE(log.find(" Test Epoll error] modFd epoll_ctl: "), std::string::npos) << log;
    EXPECT_NE(log.find("Trying to wait on an epoll file descriptor that is not valid"), std::string::npos) << log;
    // After EBADF the object counts as closed, so waiting without limit returns at once.
    EXPECT_NE(log.find("Cannot wait on an epoll file descriptor that is not open"), std::string::npos) << log;
}

TEST(EpollTest, FailedCreationLeavesAnObjectThatNeverBlocks)
{
#if defined(__SANITIZE_ADDRESS__)
    // With no descriptor left the sanitizers' own checks of the log call fail.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    auto result = runInChild([] {
        rlimit none {0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        Epoll epoll("Test");
        if (epoll.getFd() != -1) {
            return 2;
        }
        epoll.wait(-1);
        return 0;
    }, 20.0);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
}
