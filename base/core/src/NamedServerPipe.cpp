/*
 * Provides the server side of a named pipe: create() makes the FIFOs, accept() opens them and
 * waits for a client, and close() may come from another thread to end that wait. The FIFO names
 * are removed as they are opened, so one object serves a single connection. mClosed and mAccepting
 * coordinate the two threads: close() sets the first and then waits for the second to clear.
 */
#include "base/core/NamedServerPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace base::core {

SmartPtr<NamedServerPipe> NamedServerPipe::create(String const& name, bool withInput, bool withOutput)
{
    if (withOutput) {
        createFifo(name, true);
    }
    if (withInput) {
        createFifo(name, false);
    }
    return SmartPtr<NamedServerPipe>(new NamedServerPipe(name, withInput, withOutput));
}

NamedServerPipe::NamedServerPipe(String const& name, bool withInput, bool withOutput)
    : mHasOutput(withOutput), mHasInput(withInput), mClosed(false), mAccepting(false), mPipeName(name)
{
}

NamedServerPipe::~NamedServerPipe()
{
    close();
    mCurrentConnection = nullptr;
}

void NamedServerPipe::createFifo(String const& name, bool toClient)
{
    checkNamedPipeDirectory(true);
    String path = getNamedPipePath(name, toClient);
    std::string nativePath = path.getStdString();
    // Replaces whatever an earlier run left behind.
    unlink(nativePath.c_str());
    if (mknod(nativePath.c_str(), S_IFIFO | 0600, 0) != 0) {
        StringBuilder message("Could not create named pipe \"");
        message.append(path).append("\": ").append(getSystemError());
        throw IOException(message.toString());
    }
}

SmartPtr<NamedPipe> NamedServerPipe::accept(TextEncoding const* encoding)
{
    mAccepting = true;
    SmartPtr<InputStream> input;
    SmartPtr<OutputStream> output;
    try {
        // Same order as the client's connect(), to-client first, since each open waits for the
        // peer.
        if (mHasOutput && !mClosed) {
            output = openPipeOutput(mPipeName, true, encoding);
        }
        if (mHasInput && !mClosed) {
            input = openPipeInput(mPipeName, false, encoding);
        }
        if (mClosed) {
            // What close() completed is released here; the peer sees the pipe go away.
            input = nullptr;
            output = nullptr;
            throw IOException("Named server pipe was closed");
        }
    } catch (IOException&) {
        input = nullptr;
        output = nullptr;
        mAccepting = false;
        // A close that removed a FIFO before accept reached it shows up as a failed open.
        if (mClosed) {
            throw IOException("Named server pipe was closed");
        }
        throw;
    }
    // Stored before mAccepting is cleared, so a close() waiting on that flag finds the connection
    // and closes it.
    mCurrentConnection = new NamedPipe(input, output, mPipeName);
    SmartPtr<NamedPipe> connection = mCurrentConnection;
    mAccepting = false;
    return connection;
}

void NamedServerPipe::completePendingOpen(String const& name, bool toClient)
{
    String path = getNamedPipePath(name, toClient);
    std::string nativePath = path.getStdString();
    // Opening both ends at once never blocks, and it completes an open that accept has
    // pending on the same FIFO.
    int fd = ::open(nativePath.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // With the name gone, an accept that has not reached this FIFO yet fails to open it instead of
    // waiting.
    unlink(nativePath.c_str());
    if (fd >= 0) {
        ::close(fd);
    }
}

void NamedServerPipe::close()
{
    // Set before the pending opens are completed; otherwise accept would take the wake-up for a
    // client.
    mClosed = true;
    if (mHasOutput) {
        completePendingOpen(mPipeName, true);
    }
    if (mHasInput) {
        completePendingOpen(mPipeName, false);
    }
    while (mAccepting) {
        usleep(1000);
    }
    // This also closes the connection for a caller who still holds it.
    if (mCurrentConnection) {
        mCurrentConnection->close();
    }
}

} // namespace base::core
