/*
 * Passes written bytes to a socket that it does not own, until close() ends the sending direction
 * and drops the pointer.
 */
#include "base/core/SocketOutputStream.h"

#include "base/core/IOException.h"
#include "base/core/Socket.h"

namespace base::core {

SocketOutputStream::SocketOutputStream(Socket* socket) : OutputStream(nullptr, EndianMode::BigEndian), mSocket(socket) {}

SocketOutputStream::~SocketOutputStream() = default;

void SocketOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    if (mSocket == nullptr) {
        throw IOException("Socket output stream has been closed");
    }
    // Returns once the socket has taken all the bytes, or throws.
    mSocket->write(data, count);
}

void SocketOutputStream::close()
{
    if (mSocket != nullptr) {
        mSocket->shutdownOutput();
        mSocket = nullptr;
    }
}

} // namespace base::core
