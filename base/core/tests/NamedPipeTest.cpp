#include "base/core/NamedPipe.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/core/EOSException.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/OutputStream.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"
#include "support/ThreadsByName.h"

using namespace base::core;
using base::core::testing::ioErrorMessage;
using base::core::testing::runInChild;

namespace {

// A user id without a password entry: the user name then comes from USER.
constexpr uid_t kNamelessUid = 54321;

String uniquePipeName(char const* what)
{
    return String((std::string("ipc-test/") + what + "/" + std::to_string(getpid())).c_str());
}

bool fileExists(String const& path)
{
    struct stat status;
    return lstat(path.getStdString().c_str(), &status) == 0;
}

// In a forked child: continue as a user without a password entry whose name is USER.
void becomeNamelessUser(std::string const& name)
{
    setenv("USER", name.c_str(), 1);
    if (setgid(kNamelessUid) != 0 || setuid(kNamelessUid) != 0) {
        _exit(90);
    }
}

// As that user in a child: creates (server) or connects to (client) the pipe "p";
// 0 when that fails with a message that starts as expected.
int refusalAsUser(std::string const& user, bool asServer, std::string const& expectedStart)
{
    return runInChild([&] {
        becomeNamelessUser(user);
        std::string message = ioErrorMessage([&] {
            if (asServer) {
                NamedServerPipe::create("p", true, true);
            } else {
                NamedPipe::connect("p", nullptr, true, true);
            }
        });
        return message.rfind(expectedStart, 0) == 0 ? 0 : 4;
    }).exitStatus;
}

// Polls until the thread sits in the given system call (a generous bound, not a timing check).
bool waitUntilInSystemCall(pid_t thread, long call)
{
    std::string const task = "/proc/self/task/" + std::to_string(thread);
    for (int attempt = 0; attempt < 60000; ++attempt) {
        if (base::core::testing::currentSystemCall(task) == call) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A client in a child process that keeps its end open and silent until told to go on
// `release`, then writes `send` when there is one; its exit status.
std::future<int> silentClient(String const& name, int const release[2], int send = -1)
{
    int const go = release[0];
    return std::async(std::launch::async, [name, go, send] {
        return runInChild([name, go, send] {
            SmartPtr<NamedPipe> pipe = NamedPipe::connect(name, nullptr, true, true);
            char byte;
            if (read(go, &byte, 1) != 1) {
                return 3;
            }
            if (send >= 0) {
                pipe->getOutputStream()->writeByte(static_cast<uint8_t>(send));
                pipe->getOutputStream()->flush();
            }
            return 0;
        }).exitStatus;
    });
}

class NamedPipeTest : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

} // namespace

TEST_F(NamedPipeTest, FifoPathsAreHashedPerUserAndDirection)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to run as a user called abc";
    }
    int result = runInChild([] {
        becomeNamelessUser("abc");
        if (getNamedPipePath("x", true) != "/tmp/pipes-abc/VJfcYI4r5aSNub3Po3ENFQ==") {
            return 2;
        }
        if (getNamedPipePath("x", false) != "/tmp/pipes-abc/ZsWE8cvlt8xJf1C0wQd+sA==") {
            return 3;
        }
        return 0;
    }).exitStatus;
    EXPECT_EQ(result, 0);

    std::string longName(5000, 'n');
    for (String name : {String("x"), String(longName.c_str()), String("a/b/../c")}) {
        std::string path = getNamedPipePath(name, true).getStdString();
        std::string file = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(path.substr(0, path.rfind('/')), getNamedPipeDirectory().getStdString());
        EXPECT_EQ(file.size(), 24u);
        EXPECT_EQ(file.substr(22), "==");
    }
}

TEST_F(NamedPipeTest, DuplexLittleEndianTrafficBetweenTwoProcesses)
{
    String name = uniquePipeName("duplex");
    // A stale regular file where a FIFO goes is replaced.
    checkNamedPipeDirectory(true);
    { FILE* stale = fopen(getNamedPipePath(name, true).getStdString().c_str(), "w"); fclose(stale); }
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
    EXPECT_TRUE(fileExists(getNamedPipePath(name, true)));
    EXPECT_TRUE(fileExists(getNamedPipePath(name, false)));

    auto client = std::async(std::launch::async, [name] {
        return runInChild([name] {
            SmartPtr<NamedPipe> pipe = NamedPipe::connect(name, nullptr, true, true);
            SmartPtr<InputStream> in = pipe->getInputStream();
            SmartPtr<OutputStream> out = pipe->getOutputStream();
            int32_t value = in->readInt32();
            String text = in->readBinaryString();
            out->writeInt32(value + 1);
            out->writeBinaryString(String(text.getStdString().append(" back").c_str()));
            out->flush();
            pipe->close();
            return 0;
        }).exitStatus;
    });
    SmartPtr<NamedPipe> pipe = server->accept(nullptr);
    // The server removes both files once the client is in.
    EXPECT_FALSE(fileExists(getNamedPipePath(name, true)));
    EXPECT_FALSE(fileExists(getNamedPipePath(name, false)));

    SmartPtr<OutputStream> out = pipe->getOutputStream();
    SmartPtr<InputStream> in = pipe->getInputStream();
    EXPECT_EQ(out->getEndianMode(), EndianMode::LittleEndian);
    EXPECT_EQ(in->getEndianMode(), EndianMode::LittleEndian);
    out->writeInt32(0x01020304);
    out->writeBinaryString("hello");
    out->flush();
    uint8_t raw[4];
    in->readReqBytes(raw, 4);
    EXPECT_EQ(raw[0], 0x05);
    EXPECT_EQ(raw[1], 0x03);
    EXPECT_EQ(raw[2], 0x02);
    EXPECT_EQ(raw[3], 0x01);
    EXPECT_EQ(in->readBinaryString(), "hello back");
    EXPECT_EQ(client.get(), 0);

    // The writer is gone: one end-of-file read, then the stream is closed.
    uint8_t byte;
    EXPECT_EQ(in->readBytes(&byte, 1), 0u);
    EXPECT_EQ(ioErrorMessage([&] { in->readBytes(&byte, 1); }), "Input pipe has been closed");
    // And so is the reader: writing fails with the broken-pipe error instead of SIGPIPE.
    out->writeByte(1);
    EXPECT_EQ(ioErrorMessage([&] { out->flush(); }), "Error writing to named pipe: Broken pipe");
    pipe->close();
    pipe->close();
    server->close();
    server->close();
}

TEST_F(NamedPipeTest, TypedReadAtEndOfStreamRaisesEndOfStream)
{
    String name = uniquePipeName("eos");
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
    auto client = std::async(std::launch::async, [name] {
        return runInChild([name] {
            SmartPtr<NamedPipe> pipe = NamedPipe::connect(name, nullptr, true, true);
            pipe->getOutputStream()->writeByte(7);
            pipe->close();
            return 0;
        }).exitStatus;
    });
    SmartPtr<NamedPipe> pipe = server->accept(nullptr);
    EXPECT_EQ(client.get(), 0);
    EXPECT_THROW(pipe->getInputStream()->readInt32(), EOSException);
}

TEST_F(NamedPipeTest, ClosingTheInputFromAnotherThreadUnblocksTheReader)
{
    String name = uniquePipeName("unblock");
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    std::future<int> client = silentClient(name, release);
    SmartPtr<NamedPipe> connection = server->accept(nullptr);
    SmartPtr<InputStream> in = connection->getInputStream();
    std::promise<uint32_t> readResult;
    std::atomic<pid_t> readerId {0};
    std::thread reader([&] {
        readerId = gettid();
        uint8_t byte;
        readResult.set_value(in->readBytes(&byte, 1));
    });
    while (readerId == 0) {
        std::this_thread::yield();
    }
    // The point is a read that is already blocked in the kernel.
    EXPECT_TRUE(waitUntilInSystemCall(readerId, SYS_read));
    in->close();
    auto result = readResult.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    reader.join();
    EXPECT_EQ(result.get(), 0u);
    uint8_t byte;
    EXPECT_EQ(ioErrorMessage([&] { in->readBytes(&byte, 1); }), "Input pipe has been closed");
    EXPECT_EQ(write(release[1], "g", 1), 1);
    EXPECT_EQ(client.get(), 0);
    close(release[0]);
    close(release[1]);
}

TEST_F(NamedPipeTest, ABlockedReadInterruptedByASignalReadsOn)
{
    String name = uniquePipeName("interrupted");
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    std::future<int> client = silentClient(name, release, 42);
    SmartPtr<NamedPipe> connection = server->accept(nullptr);
    SmartPtr<InputStream> in = connection->getInputStream();

    // A handler without SA_RESTART, as a plug-in may install one.
    static std::atomic<int> handled{0};
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) { ++handled; };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    std::promise<int> readResult;
    std::atomic<pid_t> readerId {0};
    std::thread reader([&] {
        readerId = gettid();
        try {
            readResult.set_value(in->readByte());
        } catch (IOException const&) {
            readResult.set_value(-1);
        }
    });
    while (readerId == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(waitUntilInSystemCall(readerId, SYS_read));
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), readerId.load(), SIGUSR1), 0);
    while (handled == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(write(release[1], "g", 1), 1);
    reader.join();
    EXPECT_EQ(readResult.get_future().get(), 42);
    EXPECT_EQ(client.get(), 0);
    sigaction(SIGUSR1, &previous, nullptr);
    close(release[0]);
    close(release[1]);
}

TEST_F(NamedPipeTest, ClosingTheServerEndsAPendingAccept)
{
    String name = uniquePipeName("close-accept");
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
    std::atomic<bool> acceptReturned {false};
    std::atomic<pid_t> acceptorId {0};
    std::string message;
    std::thread acceptor([&] {
        acceptorId = gettid();
        message = ioErrorMessage([&] { server->accept(nullptr); });
        acceptReturned = true;
    });
    // Close only once accept is really waiting in its open.
    while (acceptorId == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(waitUntilInSystemCall(acceptorId, SYS_openat));
    server->close();
    // The close wakes the acceptor; it may still need a moment to be scheduled. A close
    // that does not wake it fails here instead of hanging in join.
    for (int i = 0; i < 1000 && !acceptReturned; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(acceptReturned);
    acceptor.join();
    EXPECT_EQ(message, "Named server pipe was closed");
    EXPECT_EQ(ioErrorMessage([&] { server->accept(nullptr); }), "Named server pipe was closed");
    EXPECT_FALSE(fileExists(getNamedPipePath(name, true)));
    EXPECT_FALSE(fileExists(getNamedPipePath(name, false)));
}

TEST_F(NamedPipeTest, ConnectingWithoutAServerFailsAtOnce)
{
    String name = uniquePipeName("no-server");
    std::string message = ioErrorMessage([&] { NamedPipe::connect(name, nullptr, true, true); });
    EXPECT_EQ(message, "Could not open named pipe \"" + name.getStdString() + "\" with path \"" + getNamedPipePath(name, true).getStdString() + "\": No such file or directory");
}

TEST_F(NamedPipeTest, UnsafePipeDirectoriesAreRefused)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    std::string user = "ipc-test-" + std::to_string(getpid());
    std::string directory = "/tmp/pipes-" + user;
    auto attempt = [&](bool asServer) {
        return refusalAsUser(user, asServer, "Refusing to use the named pipe directory \"" + directory + "\": ");
    };

    // A link planted in shared /tmp, even to a directory of the right user.
    ASSERT_EQ(symlink("/tmp", directory.c_str()), 0);
    EXPECT_EQ(attempt(true), 0);
    EXPECT_EQ(attempt(false), 0);
    unlink(directory.c_str());

    // A directory of somebody else.
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    EXPECT_EQ(attempt(true), 0);
    EXPECT_EQ(attempt(false), 0);

    // A directory of the right user that others may write to.
    ASSERT_EQ(chown(directory.c_str(), kNamelessUid, kNamelessUid), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    EXPECT_EQ(attempt(true), 0);
    EXPECT_EQ(attempt(false), 0);
    rmdir(directory.c_str());

    // Made by the server itself: private to the user, and usable.
    int result = runInChild([&] {
        becomeNamelessUser(user);
        NamedServerPipe::create("p", true, true);
        struct stat status;
        lstat(directory.c_str(), &status);
        return S_ISDIR(status.st_mode) && (status.st_mode & 0777) == 0700 && status.st_uid == kNamelessUid ? 0 : 5;
    }).exitStatus;
    EXPECT_EQ(result, 0);
    system(("rm -rf " + directory).c_str());
}

TEST_F(NamedPipeTest, PipesOthersMayWriteToAreRefused)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    std::string user = "ipc-group-test-" + std::to_string(getpid());
    std::string directory = "/tmp/pipes-" + user;
    auto attempt = [&](bool asServer, std::string const& expectedStart) {
        return refusalAsUser(user, asServer, expectedStart);
    };

    // A directory of the right user that its group may write to (an engine run with
    // umask 002 would make one).
    ASSERT_EQ(mkdir(directory.c_str(), 0770), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0770), 0);
    ASSERT_EQ(chown(directory.c_str(), kNamelessUid, kNamelessUid), 0);
    std::string const refusedDirectory =
        "Refusing to use the named pipe directory \"" + directory + "\": it is writable by its group";
    EXPECT_EQ(attempt(true, refusedDirectory), 0);
    EXPECT_EQ(attempt(false, refusedDirectory), 0);

    // In a private directory: FIFOs of the user that group or others may write to, and
    // one of another user (root), are refused before anything blocks on them.
    ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
    // The hashed file name depends on the user name: asked for as that user.
    std::string const path = runInChild([&] {
        becomeNamelessUser(user);
        std::string const text = getNamedPipePath("p", true).getStdString();
        return fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    }).out;
    ASSERT_EQ(path.rfind(directory + "/", 0), 0u) << path;
    std::string const couldNotOpen = "Could not open named pipe \"p\" with path \"";
    struct Case {
        mode_t mode;
        uid_t owner;
        char const* reason;
    };
    for (Case const& c : {Case{0620, kNamelessUid, "it may be written by other users"},
                          Case{0602, kNamelessUid, "it may be written by other users"},
                          Case{0600, 0, "not a FIFO owned by the current user"}}) {
        SCOPED_TRACE(c.mode);
        unlink(path.c_str());
        ASSERT_EQ(mknod(path.c_str(), S_IFIFO | 0600, 0), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        int const result = runInChild([&] {
            becomeNamelessUser(user);
            std::string message = ioErrorMessage([&] { NamedPipe::connect("p", nullptr, true, true); });
            return message == couldNotOpen + path + "\": " + c.reason ? 0 : 4;
        }, 20.0).exitStatus;
        EXPECT_EQ(result, 0);
    }
    system(("rm -rf " + directory).c_str());
}

TEST_F(NamedPipeTest, FifoReplacedByAnotherFileIsRefused)
{
    String name = uniquePipeName("not-fifo");
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true, true);
    String path = getNamedPipePath(name, true);
    unlink(path.getStdString().c_str());
    ASSERT_EQ(symlink("/dev/null", path.getStdString().c_str()), 0);
    std::string message = ioErrorMessage([&] { NamedPipe::connect(name, nullptr, true, true); });
    EXPECT_EQ(message.rfind("Could not open named pipe \"" + name.getStdString() + "\" with path \"" + path.getStdString() + "\": ", 0), 0u) << message;
    unlink(path.getStdString().c_str());
    FILE* regular = fopen(path.getStdString().c_str(), "w");
    fclose(regular);
    message = ioErrorMessage([&] { NamedPipe::connect(name, nullptr, true, true); });
    EXPECT_EQ(message, "Could not open named pipe \"" + name.getStdString() + "\" with path \"" + path.getStdString() + "\": not a FIFO owned by the current user");
    unlink(path.getStdString().c_str());
}
