/*
 * Lets stream code read from a socket without owning it. Reads pass straight to the socket until
 * close() drops the pointer; after that they throw.
 */
#include "base/core/SocketInputStream.h"

#include "base/core/IOException.h"
#include "base/core/Socket.h"
#include "base/core/TextEncoding.h"

namespace base::core {

SocketInputStream::SocketInputStream(Socket* socket) : AbstractInputStream(nullptr, EndianMode::BigEndian), mSocket(socket) {}

SocketInputStream::~SocketInputStream() = default;

uint32_t SocketInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    if (mSocket == nullptr) {
        throw IOException("Socket input stream has been closed");
    }
    // The count may be smaller than asked for, and the end of the connection arrives as an
    // exception from the socket.
    return static_cast<uint32_t>(mSocket->read(buffer, count));
}

uint32_t SocketInputStream::numBytesAvailable() const
{
    if (mSocket == nullptr) {
        throw IOException("Socket input stream has been closed");
    }
    return static_cast<uint32_t>(mSocket->numBytesAvailable());
}

void SocketInputStream::close()
{
    if (mSocket != nullptr) {
        // Shut down while the pointer is still set; a second close() finds null and does nothing.
        mSocket->shutdownInput();
        mSocket = nullptr;
    }
}

} // namespace base::core
