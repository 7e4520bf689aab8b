/*
 * Drives Epoll with real descriptors and checks its dispatch rules: callbacks may change the
 * registrations while a batch runs, an exception ends the batch, registration errors are logged,
 * and a lost descriptor makes wait throw. The usual course is to register ready descriptors, call
 * wait and count the callbacks. Nothing reads the descriptors, so they stay ready, and one that is
 * still registered is reported again by the next wait.
 */
#include "base/core/Epoll.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/core/IOException.h"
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
            // A counter starting at 1 makes the descriptor readable at once, and it stays so until
            // it is read.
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
    // One batch may hold all four events; those for descriptors just removed must be dropped, so
    // one call is counted.
    epoll.wait(1000);
    EXPECT_EQ(calls.size(), 1u);
    // The descriptors are still readable, so a registration that survived would add a call here.
    epoll.wait(0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(EpollTest, CallbackMayAddDescriptorsWhileDispatching)
{
    Epoll epoll("Test");
    ReadyDescriptors ready(2);
    int laterCalls = 0;
    epoll.addFd(ready.fds()[0], EPOLLIN, [&](uint32_t) {
        // Without this the outer callback would run again in the second wait and register the
        // second descriptor twice.
        epoll.removeFd(ready.fds()[0]);
        epoll.addFd(ready.fds()[1], EPOLLIN, [&](uint32_t) { ++laterCalls; });
    });
    epoll.wait(1000);
    epoll.wait(1000);
    // A dispatch in the first wait already would give 2, so the added descriptor was first
    // reported by the second.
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
            // Leaves the descriptors not yet seen for the second wait: 130 - 128 = 2.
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

TEST(EpollTest, RegistrationFailuresAreLoggedNotThrown)
{
    ReadyDescriptors ready(1);
    int fd = ready.fds()[0];
    Epoll epoll("Test");
    int firstCalls = 0;
    int secondCalls = 0;
    std::string log = captureFd(1, [&] {
        epoll.addFd(fd, EPOLLIN, [&](uint32_t) { ++firstCalls; });
        // The descriptor is already registered, so this fails and must not replace the first
        // callback.
        epoll.addFd(fd, EPOLLIN, [&](uint32_t) { ++secondCalls; });
        epoll.removeFd(12345);
        epoll.modFd(12345, EPOLLIN);
        epoll.wait(1000);
    });

    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_NE(log.find(" Test Epoll error] addFd epoll_ctl: File exists"), std::string::npos) << log;
    EXPECT_NE(log.find(" Test Epoll error] removeFd epoll_ctl: "), std::string::npos) << log;
    EXPECT_NE(log.find(" Test Epoll error] modFd epoll_ctl: "), std::string::npos) << log;
}

// Code elsewhere in the process (a plug-in) closes the loop's descriptor: a loop
// around wait() must end, not spin on the failure, and the number, when it has been
// given to another descriptor meanwhile, is left to its new owner.
TEST(EpollTest, WaitOnADescriptorClosedElsewhereThrowsEveryTime)
{
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "number reused" : "number free");
        ReadyDescriptors other(1);
        std::string thrown;
        std::string log = captureFd(1, [&] {
            // Optional, so that reset below can run the destructor inside the capture and before
            // the number is checked.
            std::optional<Epoll> epoll;
            epoll.emplace("Test");
            int const number = epoll->getFd();
            close(number);
            if (reused) {
                // The number now names an event descriptor, which is open but no epoll instance,
                // so epoll_wait fails with EINVAL instead of EBADF.
                dup2(other.fds()[0], number);
            }
            // The first pass reports the system error, the second that the descriptor is not open.
            // Neither may block, although -1 is passed.
            for (int pass = 0; pass < 2; ++pass) {
                try {
                    epoll->wait(-1);
                    ADD_FAILURE() << "wait returned";
                } catch (IOException const& e) {
                    thrown += e.getMessage().getStdString() + "\n";
                }
            }
            epoll->removeFd(other.fds()[0]);
            epoll.reset();
            if (reused) {
                // F_GETFD returns 0 for an open descriptor without the close-on-exec flag, as dup2
                // leaves it, and -1 for a closed one.
                EXPECT_EQ(fcntl(number, F_GETFD), 0) << "the destructor closed a descriptor it no longer owns";
                close(number);
            }
        });
        std::string const closed = reused ? "epoll_wait: Invalid argument" : "epoll_wait: Bad file descriptor";
        EXPECT_EQ(thrown, "The epoll file descriptor was closed elsewhere: " + closed +
                              "\nCannot wait on an epoll file descriptor that is not open\n");
        EXPECT_EQ(log.find("error]"), std::string::npos) << log;
    }
}

TEST(EpollTest, FailedCreationLeavesAnObjectWhoseWaitThrows)
{
#if defined(__SANITIZE_ADDRESS__)
    // With no descriptor left the sanitizers' own checks of the log call fail.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    auto result = runInChild([] {
        rlimit none {0, 0};
        // The limit holds for the whole process, hence the child. Descriptors already open keep
        // working, but no new one can be created.
        setrlimit(RLIMIT_NOFILE, &none);
        Epoll epoll("Test");
        if (epoll.getFd() != -1) {
            return 2;
        }
        try {
            epoll.wait(-1);
        } catch (IOException const&) {
            return 0;
        }
        return 3;
    }, 20.0);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
}
