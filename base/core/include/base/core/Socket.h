#pragma once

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
    void shutdownInput();
    void shutdownOutput();

    int32_t getFd() const { return mFd; }
    String const& getHostName() const { return mHostName; }
    int32_t getPort() const { return mPort; }
    bool isClosed() const { return mClosed; }

private:
    Socket(int32_t fd, String const& hostName, int32_t port);
    void createStreams();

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
};

// The tag by which the engine's services tell a plug-in host client apart; the first
// int32 of the connection handshake.
inline constexpr int32_t kServerHandshakeClientTag = 0x48524947; // "HRIG"
// The handshake kind byte that follows the tag.
inline constexpr uint8_t kServerHandshakeKind = 3;

// Client side of the connection handshake: tag, kind and argument, then the server's
// answer: 0 accepted, 1 refused with a binary-string reason (raised as IOException),
// anything else "Unexpected response from server".
void sendServerHandshake(Socket& socket, int32_t argument);

} // namespace base::core
