/*
 * Connects client sockets to listeners that the test opens itself, over loopback TCP or a Unix
 * path, so both ends are under its control. Where the client waits for an answer, the peer runs on
 * a second thread; elsewhere the connection completes in the listen backlog and is accepted later
 * on the same thread. Failures are compared as text through ioErrorMessage, which yields "(no
 * exception)" when nothing was thrown.
 */
#include "base/core/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/ConnectionClosedException.h"
#include "base/core/IOException.h"
#include "base/core/InvalidArgumentException.h"
#include "base/core/SocketOutputStream.h"
#include "base/core/System.h"
#include "support/IpcTestSupport.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::ioErrorMessage;
using base::core::testing::readFully;

namespace {

// A listening socket run by the test: TCP on 127.0.0.1 with a port of the kernel's
// choice, or Unix domain at a path.
class Listener {
public:
    static Listener tcp()
    {
        Listener listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The zeroed address leaves the port at 0, which asks bind for a free one; getsockname
        // then reads back the number chosen.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(listener.mFd, reinterpret_cast<sockaddr*>(&address), &length);
        listener.mPort = ntohs(address.sin_port);
        // From here the kernel completes connections by itself, so a test may connect first and
        // call acceptOne afterwards without deadlock.
        listen(listener.mFd, 4);
        return listener;
    }

    static Listener unixDomain(std::string const& path)
    {
        Listener listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A socket file left at this path would make bind fail with "address in use".
        unlink(path.c_str());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copies at most 107 of the 108 bytes; the zeroed structure supplies the terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        bind(listener.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener.mFd, 4);
        listener.mPath = path;
        return listener;
    }

    // The source must give up both descriptor and path, or its destructor would close the socket
    // and unlink the file its successor still uses. The path is cleared explicitly because a
    // moved-from string has unspecified content.
    Listener(Listener&& other) noexcept : mFd(other.mFd), mPort(other.mPort), mPath(std::move(other.mPath)) { other.mFd = -1; other.mPath.clear(); }
    ~Listener()
    {
        if (mFd >= 0) {
            close(mFd);
        }
        if (!mPath.empty()) {
            unlink(mPath.c_str());
        }
    }

    int port() const { return mPort; }
    // Blocks until a client is there. The caller owns the returned descriptor and has to close it.
    int acceptOne() const { return accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    explicit Listener(int fd) : mFd(fd), mPort(-1) {}

    // -1 once moved from, which tells the destructor to close nothing.
    int mFd;
    // In host byte order; stays -1 for a Unix domain listener.
    int mPort;
    std::string mPath;
};

class SocketTest : public ::testing::Test {
protected:
    // By default SIGPIPE would end the whole test process on a write to a closed connection;
    // ignored, the write fails with an error instead. The setting is process-wide and is not
    // restored afterwards.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

} // namespace

TEST_F(SocketTest, ConnectionStringsReachTheirListenersWithBigEndianStreams)
{
    Listener tcp = Listener::tcp();
    // The process id keeps test runs going on at the same time from sharing a path.
    std::string unixPath = "/tmp/ipc-socket-test-" + std::to_string(getpid());
    Listener unixDomain = Listener::unixDomain(unixPath);
    struct Case {
        std::string connectionString;
        Listener const* listener;
    };
    for (Case const& c : {Case {"loopback:" + std::to_string(tcp.port()), &tcp}, Case {"unix:" + unixPath, &unixDomain}}) {
        SCOPED_TRACE(c.connectionString);
        // The echo needs its own thread, since the client blocks in readInt32 until the answer
        // arrives.
        std::thread peer([&] {
            int fd = c.listener->acceptOne();
            uint8_t bytes[4];
            if (readFully(fd, bytes, 4)) {
                // Echo the integer back with one added, in network order.
                uint8_t answer[4] = {bytes[0], bytes[1], bytes[2], static_cast<uint8_t>(bytes[3] + 1)};
                write(fd, answer, 4);
            }
            close(fd);
        });
        SmartPtr<Socket> socket = Socket::connect(c.connectionString.c_str());
        SmartPtr<OutputStream> out = socket->getOutputStream();
        SmartPtr<InputStream> in = socket->getInputStream();
        EXPECT_EQ(out->getEndianMode(), EndianMode::BigEndian);
        out->writeInt32(0x01020304);
        // Without the flush the integer would stay in the stream's buffer and both ends would wait
        // for each other.
        out->flush();
        EXPECT_EQ(in->readInt32(), 0x01020305);
        // The peer has closed: a read raises ConnectionClosedException, with no message.
        uint8_t byte;
        try {
            in->readBytes(&byte, 1);
            ADD_FAILURE() << "read after the peer closed returned";
        } catch (ConnectionClosedException& e) {
            EXPECT_TRUE(e.getMessage().isEmpty());
        }
        peer.join();
    }
    // Nobody accepts this connection; the backlog is enough for connect to succeed.
    EXPECT_EQ(Socket::connect(String(("loopback:" + std::to_string(tcp.port())).c_str()))->getHostName(), "127.0.0.1");
}

TEST_F(SocketTest, UnrecognisedConnectionStringsAreRefused)
{
    // Prefixes are matched with case, so "LOOPBACK:" and "Unix:" are refused just like an unknown
    // or empty string.
    for (char const* text : {"tcp:1", "LOOPBACK:1", "", "Unix:/tmp/x"}) {
        try {
            Socket::connect(text);
            ADD_FAILURE() << text;
        } catch (InvalidArgumentException& e) {
            EXPECT_EQ(e.getMessage(), "Unrecognized connection string");
        }
    }
}

TEST_F(SocketTest, LoopbackWithoutListenerReportsEveryAddress)
{
    int port;
    {
        // The listener closes at the end of this block, leaving a port number on which nothing
        // listens.
        Listener unused = Listener::tcp();
        port = unused.port();
    }
    std::string message = ioErrorMessage([&] { Socket::connectLoopback(port); });
    // Only the part up to localhost is compared exactly: how localhost resolves and how ::1 fails
    // depends on the machine.
    std::string head = "Could not create local client socket for port " + std::to_string(port) + ":\n"
                       + "Could not connect to 127.0.0.1: Could not connect: Connection refused\n"
                       + "Could not connect to localhost: ";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_NE(message.find("\nCould not connect to ::1: "), std::string::npos) << message;
    EXPECT_EQ(message.back(), '\n');
}

TEST_F(SocketTest, ClosedOutputStreamRefusesWritesButKeepsTheSocket)
{
    Listener tcp = Listener::tcp();
    SmartPtr<Socket> socket = Socket::connectLoopback(tcp.port());
    int peer = tcp.acceptOne();
    SmartPtr<OutputStream> out = socket->getOutputStream();
    out->close();
    // Goes into the buffer only, so the closed stream is not noticed until the flush.
    out->writeByte(1);
    EXPECT_EQ(ioErrorMessage([&] { out->flush(); }), "Socket output stream has been closed");
    EXPECT_NE(socket->getFd(), -1);
    // The shut-down writing side reads as end of stream on the peer.
    uint8_t byte;
    EXPECT_EQ(read(peer, &byte, 1), 0);
    close(peer);
}

TEST_F(SocketTest, StreamsOutlivingTheirSocketFailCleanly)
{
    Listener tcp = Listener::tcp();
    SmartPtr<Socket> socket = Socket::connectLoopback(tcp.port());
    int peer = tcp.acceptOne();
    SmartPtr<InputStream> in = socket->getInputStream();
    SmartPtr<OutputStream> out = socket->getOutputStream();
    // Drops the test's reference while both streams live on; they must then fail rather than use a
    // descriptor that is gone.
    socket = nullptr;
    uint8_t byte;
    EXPECT_NE(ioErrorMessage([&] { in->readBytes(&byte, 1); }), "(no exception)");
    out->writeByte(1);
    EXPECT_EQ(ioErrorMessage([&] { out->flush(); }), "Socket output stream has been closed");
    close(peer);
}

TEST_F(SocketTest, HandshakeSendsTagKindAndArgumentAndActsOnTheAnswer)
{
    struct Case {
        std::vector<uint8_t> answer;
        std::string expectedMessage; // empty: accepted
    };
    // A first byte of 0 accepts; 1 is followed by a four-byte big-endian length and the refusal
    // text. In the last case the length bytes 0, 1, 0, 1 make 65537, refused before any text is
    // sent.
    std::vector<Case> cases = {
        {{0}, ""},
        {{1, 0, 0, 0, 4, 'b', 'u', 's', 'y'}, "busy"},
        {{7}, "Unexpected response from server"},
        {{}, "End of stream"}, // the server hangs up without answering
        {{1, 0, 1, 0, 1}, "Refusing a text of 65537 bytes; at most 65536 are accepted"},
    };
    Listener tcp = Listener::tcp();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.expectedMessage);
        std::vector<uint8_t> received(9);
        std::thread server([&] {
            int fd = tcp.acceptOne();
            // Reading all nine bytes before closing matters: closing with unread data could reset
            // the connection and destroy the answer on its way.
            if (readFully(fd, received.data(), received.size()) && !c.answer.empty()) {
                write(fd, c.answer.data(), c.answer.size());
            }
            close(fd);
        });
        SmartPtr<Socket> socket = Socket::connectLoopback(tcp.port());
        std::string message = ioErrorMessage([&] { sendServerHandshake(*socket, 0x0A0B0C0D); });
        // The join must come before received is examined, as the server thread fills it.
        server.join();
        if (c.expectedMessage.empty()) {
            EXPECT_EQ(message, "(no exception)");
        } else if (c.answer.empty()) {
            // For a hang-up any failure will do; the table's text serves only as the trace label
            // here.
            EXPECT_NE(message, "(no exception)");
        } else {
            EXPECT_EQ(message, c.expectedMessage);
        }
        uint32_t tag = static_cast<uint32_t>(kServerHandshakeClientTag);
        // Four tag bytes, highest first, then the kind 3, then the argument 0x0A0B0C0D in the same
        // order.
        std::vector<uint8_t> expected = {uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag), 3, 0x0A, 0x0B, 0x0C, 0x0D};
        EXPECT_EQ(received, expected);
    }
}

TEST_F(SocketTest, BoundedReadsAndWritesGiveUpOnASilentPeer)
{
    Listener tcp = Listener::tcp();
    SmartPtr<Socket> socket = Socket::connectLoopback(tcp.port());
    int peer = tcp.acceptOne();
    ASSERT_GE(peer, 0);
    // A small receive buffer on the peer makes the later write stall sooner.
    int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));

    // Data already there is read whatever the deadline; then the bound holds.
    uint8_t byte = 7;
    ASSERT_EQ(write(peer, &byte, 1), 1);
    socket->setReadDeadline(monotonicTimeMillis() + 60000);
    EXPECT_EQ(socket->getInputStream()->readByte(), 7);
    socket->setReadDeadline(monotonicTimeMillis() + 50);
    EXPECT_EQ(ioErrorMessage([&] { socket->getInputStream()->readByte(); }), "Timed out reading from socket");

    // The peer reads nothing: once both buffers are full, the write gives up.
    socket->setWriteStallTimeout(50);
    std::vector<uint8_t> block(1 << 20);
    std::string message = ioErrorMessage([&] {
        // Only the exception ends this loop, because how much the kernel buffers is not fixed.
        for (;;) {
            socket->write(block.data(), static_cast<uint32_t>(block.size()));
        }
    });
    EXPECT_EQ(message, "Timed out writing to socket");
    close(peer);
}

TEST_F(SocketTest, LongUnixPathsAreCutTo107Bytes)
{
    std::string path = "/tmp/ipc-" + std::to_string(getpid()) + "-";
    // Pads to 107 bytes, the longest path that still leaves room for the terminator in sun_path.
    path.append(107 - path.size(), 'p');
    Listener listener = Listener::unixDomain(path);
    // The suffix makes 124 bytes; cut to 107 they equal the listener's path, so the connection
    // succeeds.
    SmartPtr<Socket> socket = Socket::connectUnix(String((path + "-beyond-the-limit").c_str()));
    EXPECT_EQ(socket->getPort(), -1);
    int peer = listener.acceptOne();
    EXPECT_GE(peer, 0);
    close(peer);
}
