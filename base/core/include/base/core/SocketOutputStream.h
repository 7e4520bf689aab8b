#pragma once

#include "base/core/OutputStream.h"

namespace base::core {

class Socket;

// The raw writing side of a Socket; UTF-8, big endian. Closing shuts the writing side
// down and detaches the stream; the descriptor stays with the socket.
class SocketOutputStream : public OutputStream {
public:
    explicit SocketOutputStream(Socket* socket);
    ~SocketOutputStream() override;

    void writeBytes(uint8_t const* data, uint32_t count) override;
    void close() override;

private:
    Socket* mSocket;            // not owned; null once closed
};

} // namespace base::core
