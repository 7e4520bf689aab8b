/*
 * Opens TCP and Unix domain stream connections and moves bytes over them, with optional time
 * limits. A connect method opens the descriptor, then createStreams() puts buffered streams over
 * raw ones that call back into read() and write(). The raw streams hold a plain pointer to the
 * socket, so the destructor must close them before the socket is gone. Output has to be flushed
 * before that, as nothing can be sent once the descriptor is closed.
 */
#include "base/core/Socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/ConnectionClosedException.h"
#include "base/core/IOException.h"
#include "base/core/InvalidArgumentException.h"
#include "base/core/SocketInputStream.h"
#include "base/core/SocketOutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

namespace base::core {

namespace {

constexpr uint32_t kSocketBufferSize = 8192;

} // namespace

Socket::Socket(int32_t fd, String const& hostName, int32_t port) : mRawInput(nullptr), mRawOutput(nullptr), mFd(fd), mHostName(hostName), mPort(port), mClosed(fd == -1) {}

Socket::~Socket()
{
    if (mFd != -1) {
        int fd = mFd;
        // Cleared first, so that the shutdown calls made by the stream close() below find no
        // descriptor and do nothing.
        mFd = -1;
        ::close(fd);
    }
    mClosed = true;
    // With the descriptor gone, closing only detaches them.
    if (mRawInput != nullptr) {
        // This clears the stream's pointer to the socket; a stream that someone still holds then
        // throws instead of reaching a destroyed object.
        mRawInput->close();
    }
    if (mRawOutput != nullptr) {
        mRawOutput->close();
    }
    mOutputStream = nullptr;
    mInputStream = nullptr;
}

SmartPtr<Socket> Socket::connect(String const& connectionString)
{
    static String const loopbackPrefix("loopback:");
    static String const unixPrefix("unix:");
    if (connectionString.startsWith(loopbackPrefix)) {
        // For example, "loopback:8080" connects to port 8080 on this machine.
        return connectLoopback(connectionString.substring(loopbackPrefix.getLength()).asInt32(10));
    }
    if (connectionString.startsWith(unixPrefix)) {
        return connectUnix(connectionString.substring(unixPrefix.getLength()));
    }
    throw InvalidArgumentException("Unrecognized connection string");
}

SmartPtr<Socket> Socket::connectLoopback(int32_t port)
{
    // Tried in order until one connects. The reasons for the failures are gathered, so that the
    // final exception names each host that was tried.
    static char const* const hosts[] = {"127.0.0.1", "localhost", "::1"};
    StringBuilder failures("Could not create local client socket for port ");
    failures.append(port).append(":\n");
    for (char const* host : hosts) {
        try {
            return connectTcp(String(host), port);
        } catch (IOException& e) {
            failures.append("Could not connect to ").append(host).append(": ").append(e.getMessage()).append("\n");
        }
    }
    throw IOException(failures.toString());
}

SmartPtr<Socket> Socket::connectTcp(String const& host, int32_t port)
{
    if (host.isEmpty()) {
        return connectLoopback(port);
    }
    SmartPtr<Socket> socket(new Socket(-1, host, port));
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    std::string portText = std::to_string(port);
    int result = getaddrinfo(host.getStdString().c_str(), portText.c_str(), &hints, &addresses);
    if (result != 0) {
        // getaddrinfo() reports through its own codes, not errno, so the text comes from
        // gai_strerror().
        throw IOException(String(gai_strerror(result)));
    }
    // Only the first address of the result is tried.
    int fd = ::socket(addresses->ai_family, addresses->ai_socktype | SOCK_CLOEXEC, addresses->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(addresses);
        throw IOException(StringBuilder("Could not create socket: ").append(getSystemError()).toString());
    }
    socket->mFd = fd;
    socket->mClosed = false;
    if (::connect(fd, addresses->ai_addr, addresses->ai_addrlen) != 0) {
        // The error text is taken before the cleanup calls, which may change errno.
        String error = getSystemError();
        freeaddrinfo(addresses);
        // The socket gives up the descriptor before it is closed here, or its destructor would
        // close the same number a second time.
        socket->mFd = -1;
        socket->mClosed = true;
        ::close(fd);
        throw IOException(StringBuilder("Could not connect: ").append(error).toString());
    }
    freeaddrinfo(addresses);
    socket->createStreams();
    return socket;
}

SmartPtr<Socket> Socket::connectUnix(String const& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw IOException(getSystemError());
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.getStdString().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // No Socket owns the descriptor yet, so it is closed by hand, after the error text has
        // been saved.
        String error = getSystemError();
        ::close(fd);
        throw IOException(error);
    }
    // A Unix connection has no host or port; an empty name and -1 stand in their place.
    SmartPtr<Socket> socket(new Socket(fd, String(), -1));
    socket->createStreams();
    return socket;
}

void Socket::createStreams()
{
    SmartPtr<InputStream> input(new SocketInputStream(this));
    SmartPtr<OutputStream> output(new SocketOutputStream(this));
    // These are plain pointers for the destructor's use. They stay valid only while the buffered
    // streams keep the raw ones alive, so the destructor uses them before it drops the buffered
    // streams.
    mRawInput = input.get();
    mRawOutput = output.get();
    mInputStream = new BufferedInputStream(input.get(), kSocketBufferSize);
    mOutputStream = new BufferedOutputStream(output.get(), kSocketBufferSize);
}

void Socket::waitUntilReady(short events, int64_t deadlineMs, char const* timeoutMessage) const
{
    for (;;) {
        // The deadline is absolute on the monotonic clock, so the remaining time is worked out
        // again after each interrupted or expired poll. With a deadline of 15000 and the clock at
        // 12000, 3000 ms are left.
        int64_t const remaining = deadlineMs - monotonicTimeMillis();
        if (remaining <= 0) {
            throw IOException(timeoutMessage);
        }
        pollfd entry{mFd, events, 0};
        // The cap keeps the value within an int; a longer wait takes several rounds.
        int const ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(remaining, 1000000)));
        if (ready > 0) {
            return; // ready, closed or failed: the call that follows tells which
        }
        if (ready < 0 && errno != EINTR) {
            throw IOException(StringBuilder("Error waiting for socket: ").append(getSystemError()).toString());
        }
    }
}

int32_t Socket::read(uint8_t* buffer, uint32_t count)
{
    // A deadline of 0 means no limit. Otherwise it is a fixed point in time that successive reads
    // share, not a fresh allowance for each call.
    if (int64_t const deadline = mReadDeadlineMs.load(); deadline != 0) {
        waitUntilReady(POLLIN, deadline, "Timed out reading from socket");
    }
    // May return fewer bytes than asked for. The count must be above 0, because a result of 0 is
    // taken as the peer having closed the connection.
    ssize_t received = recv(mFd, buffer, count, 0);
    if (received == 0) {
        throw ConnectionClosedException();
    }
    if (received < 0) {
        throw IOException("Error reading from socket");
    }
    return static_cast<int32_t>(received);
}

void Socket::write(uint8_t const* data, uint32_t count)
{
    // Read once, so the flags and the waiting below agree even if the setting changes during the
    // call.
    int32_t const stallTimeout = mWriteStallTimeoutMs.load();
    // With a bound, sends never block: a full send buffer is waited for by poll.
    int const flags = MSG_NOSIGNAL | (stallTimeout > 0 ? MSG_DONTWAIT : 0);
    while (count > 0) {
        ssize_t sent = send(mFd, data, count, flags);
        if (sent < 0) {
            if (stallTimeout > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The limit applies to each stall: it starts afresh whenever the send buffer is
                // full, so a slow but moving transfer may take longer in total.
                waitUntilReady(POLLOUT, monotonicTimeMillis() + stallTimeout, "Timed out writing to socket");
                continue;
            }
            throw IOException(StringBuilder("Error writing to socket: ").append(getSystemError()).toString());
        }
        // send() may take only part of the data; the loop goes on with the rest.
        data += sent;
        count -= static_cast<uint32_t>(sent);
    }
}

int32_t Socket::numBytesAvailable() const
{
    int available = 0;
    if (ioctl(mFd, FIONREAD, &available) != 0) {
        throw IOException("ioctlsocket error.");
    }
    return available;
}

void Socket::shutdownInput()
{
    // The descriptor stays open and the other direction keeps working.
    if (mFd != -1) {
        shutdown(mFd, SHUT_RD);
    }
}

void Socket::shutdownOutput()
{
    if (mFd != -1) {
        shutdown(mFd, SHUT_WR);
    }
}

void sendServerHandshake(Socket& socket, int32_t argument)
{
    SmartPtr<OutputStream> output = socket.getOutputStream();
    SmartPtr<InputStream> input = socket.getInputStream();
    output->writeInt32(kServerHandshakeClientTag);
    output->writeByte(kServerHandshakeKind);
    output->writeInt32(argument);
    // The nine bytes of the request would otherwise sit in the 8192-byte buffer while this side
    // waits for an answer.
    output->flush();
    uint8_t answer = input->readByte();
    // An answer of 0 accepts the connection, and 1 refuses it with a reason text to follow.
    if (answer == 0) {
        return;
    }
    if (answer == 1) {
        // A refused connection is read no further: the bound may stay.
        input->setMaxBinaryStringBytes(kServerHandshakeMaxReasonBytes);
        throw IOException(input->readBinaryString());
    }
    throw IOException("Unexpected response from server");
}

} // namespace base::core
