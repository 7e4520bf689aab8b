#pragma once

#include "base/core/AbstractInputStream.h"

namespace base::core {

class Socket;

// The raw reading side of a Socket; UTF-8, big endian. Closing shuts the reading side
// down and detaches the stream; the descriptor stays with the socket.
class SocketInputStream : public AbstractInputStream {
public:
    explicit SocketInputStream(Socket* socket);
    ~SocketInputStream() override;

    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;
    uint32_t numBytesAvailable() const override;
    void close() override;

private:
    Socket* mSocket;            // not owned; null once closed
};

} // namespace base::core
