#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {

// A connected stream socket, TCP or Unix domain, with big-endian UTF-8 streams behind
// 8192-byte buffers. The raw streams point back at the socket without owning it, so the
// socket must outlive every use of its streams. One reading and one writing thread;
// the socket holds no lock.
class Socket : public Object {
public:
    // "loopback:<port>" or "unix:<path>", matched case-sensitively.
    static SmartPtr<Socket> connect(String const& connectionString);
    // Tries 127.0.0.1, then localhost, then ::1.
    static SmartPtr<Socket> connectLoopback(int32_t port);
    // An empty host means connectLoopback. Only the first address found is tried.
    static SmartPtr<Socket> connectTcp(String const& host, int32_t port);
    // Paths longer than 107 bytes are cut to 107.
    static SmartPtr<Socket> connectUnix(String const& path);

    ~Socket() override;

    SmartPtr<InputStream> getInputStream() const { return mInputStream; }
    SmartPtr<OutputStream> getOutputStream() const { return mOutputStream; }

    // One recv; a closed peer raises ConnectionClosedException.
    int32_t read(uint8_t* buffer, uint32_t count);
    // Sends everything or throws.
    void write(uint8_t const* data, uint32_t count);
    int32_t numBytesAvailable() const;

    // Bounds on blocking, for peers that may go silent. A read waits for data at most
    // until the deadline (CLOCK_MONOTONIC milliseconds, monotonicTimeMillis) and then
    // raises IOException "Timed out reading from socket"; 0 waits without a bound.
    // Set by the reading thread.
    void setReadDeadline(int64_t deadlineMs) { mReadDeadlineMs.store(deadlineMs); }
    // A write fails with IOException "Timed out writing to socket" once the peer has
    // taken nothing for this many milliseconds; 0 waits without a bound.
    void setWriteStallTimeout(int32_t timeoutMs) { mWriteStallTimeoutMs.store(timeoutMs); }
    void shutdownInput();
    void shutdownOutput();

    int32_t getFd() const { return mFd; }
    String const& getHostName() const { return mHostName; }
    int32_t getPort() const { return mPort; }
    bool isClosed() const { return mClosed; }

private:
    Socket(int32_t fd, String const& hostName, int32_t port);
    void createStreams();
    // Polls the descriptor for `events` until the deadline; raises `timeoutMessage`
    // when it passes first.
    void waitUntilReady(short events, int64_t deadlineMs, char const* timeoutMessage) const;

    SmartPtr<InputStream> mInputStream;
    SmartPtr<OutputStream> mOutputStream;
    // The raw streams under the buffers, detached when the socket goes so a stream
    // that outlives it fails cleanly instead of reaching a deleted socket.
    InputStream* mRawInput;
    OutputStream* mRawOutput;
    int32_t mFd;                // -1 when there is none
    String mHostName;           // null for Unix-domain sockets
    int32_t mPort;              // -1 for Unix-domain sockets
    bool mClosed;               // true while there is no connected descriptor
    std::atomic<int64_t> mReadDeadlineMs{0};
    std::atomic<int32_t> mWriteStallTimeoutMs{0};
};

// The tag by which the engine's services tell a plug-in host client apart; the first
// int32 of the connection handshake.
inline constexpr int32_t kServerHandshakeClientTag = 0x48524947; // "HRIG"
// The handshake kind byte that follows the tag.
inline constexpr uint8_t kServerHandshakeKind = 3;

// The longest refusal reason a server may give, in bytes.
inline constexpr uint32_t kServerHandshakeMaxReasonBytes = 65536;

// Client side of the connection handshake: tag, kind and argument, then the server's
// answer: 0 accepted, 1 refused with a binary-string reason (raised as IOException),
// anything else "Unexpected response from server".
void sendServerHandshake(Socket& socket, int32_t argument);

} // namespace base::core
