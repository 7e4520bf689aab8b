#pragma once

#include <string>
#include <vector>

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace base::core {

class TextEncoding;

// A duplex byte channel between two processes of one user, made of two FIFOs under
// "/tmp/pipes-<user>". Both streams are little endian and buffered with 1024 bytes.
// One reading and one writing thread at a time; closing the input from another
// thread unblocks the reader.
class NamedPipe : public Object {
public:
    // The client side. Opens the server's "-to-client" FIFO first, then its
    // "-from-client" FIFO, the order in which the server's accept opens them. Blocks
    // until the server accepts; a missing FIFO fails at once.
    static SmartPtr<NamedPipe> connect(String const& name, TextEncoding const* encoding, bool withOutput, bool withInput);

    NamedPipe(SmartPtr<InputStream> const& input, SmartPtr<OutputStream> const& output, String const& name);
    ~NamedPipe() override;

    // Null for a direction that was not opened.
    SmartPtr<InputStream> getInputStream() const { return mInputStream; }
    SmartPtr<OutputStream> getOutputStream() const { return mOutputStream; }
    String const& getName() const { return mName; }

    // Closes the input, then flushes and closes the output; IOExceptions are swallowed.
    void close();
    // True when the other side no longer holds its end of the input open (it closed it
    // or died), also while data it wrote is still unread; false without an input.
    bool isInputPeerGone() const;
    // Waits up to timeoutMs for isInputPeerGone to hold; returns whether it does.
    bool waitForInputPeerGone(int32_t timeoutMs) const;

private:
    SmartPtr<InputStream> mInputStream;
    SmartPtr<OutputStream> mOutputStream;
    String mName;
};

// "/tmp/pipes-<user>/" and the 24-character hashed name of the pipe name with
// "-to-client" or "-from-client" appended.
String getNamedPipePath(String const& name, bool toClient);
// The directory that holds the FIFOs of the current user.
String getNamedPipeDirectory();
// The directory lives in shared /tmp under a predictable name, so before use it must be
// a real directory (not a link) owned by this user that neither its group nor others
// may write to;
// otherwise an IOException names it. With create set it is made first (mode 0700)
// when missing. Returns the directory's path.
String checkNamedPipeDirectory(bool create);
// Opens a FIFO of the directory without following links and checks, before and after
// opening, that it is a FIFO owned by this user that neither its group nor others may
// write to; failures carry the "Could not open named pipe" message.
int openNamedPipeFile(String const& name, String const& path, int flags);

// Open one FIFO (blocking until the other side opens it) behind a 1024-byte buffer.
// The server's end unlinks the file once it is open.
SmartPtr<OutputStream> openPipeOutput(String const& name, bool toClient, TextEncoding const* encoding);
SmartPtr<InputStream> openPipeInput(String const& name, bool toClient, TextEncoding const* encoding);
// Makes every blocking open of the pipe's two FIFOs complete, the ones waiting now and
// any to come, by holding each FIFO open for reading and writing in this process: a
// client that must stop waiting for its server (its process is shutting down) is
// released so. It then holds a connection nobody serves. FIFOs that are missing or fail
// the checks of openNamedPipeFile are skipped. Returns the descriptors held, for the
// caller to close.
std::vector<int> holdNamedPipeOpen(String const& name);

} // namespace base::core
