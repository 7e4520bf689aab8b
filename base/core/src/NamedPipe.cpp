/*
 * Opens the ends of a named connection made of one FIFO per direction, kept in a per-user
 * directory under /tmp. connect() is the client side; openPipeInput and openPipeOutput serve both
 * sides and pick the file by direction. A blocking open of a FIFO waits until its other end is
 * opened, so both sides must open the to-client FIFO first and the from-client one second. Owner
 * and mode of directory and FIFO are checked before a stream is made from the descriptor.
 * NamedPipe then holds the streams and closes them.
 */
#include "base/core/NamedPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/HashedName.h"
#include "base/core/IOException.h"
#include "base/core/NamedPipeInputStream.h"
#include "base/core/NamedPipeOutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/UserName.h"

namespace base::core {

namespace {

constexpr uint32_t kPipeBufferSize = 1024;

String openFailure(String const& name, String const& path, String const& reason)
{
    StringBuilder message("Could not open named pipe \"");
    message.append(name).append("\" with path \"").append(path).append("\": ").append(reason);
    return message.toString();
}

String refusedDirectory(String const& path, char const* reason)
{
    StringBuilder message("Refusing to use the named pipe directory \"");
    message.append(path).append("\": ").append(reason);
    return message.toString();
}

// The directory is trusted only when it is a real directory of ours that nobody else
// can write to.
void checkDirectoryStatus(String const& directory, struct stat const& status)
{
    if (!S_ISDIR(status.st_mode)) {
        throw IOException(refusedDirectory(directory, "it is not a directory"));
    }
    if (status.st_uid != geteuid()) {
        throw IOException(refusedDirectory(directory, "it is owned by another user"));
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        throw IOException(refusedDirectory(directory, "it is writable by others"));
    }
    if ((status.st_mode & S_IWGRP) != 0) {
        throw IOException(refusedDirectory(directory, "it is writable by its group"));
    }
}

// Why a FIFO of the directory is not ours alone, or null when it is. Another user who
// may write to it could inject data into the connection.
char const* fifoProblem(struct stat const& status)
{
    if (!S_ISFIFO(status.st_mode) || status.st_uid != geteuid()) {
        return "not a FIFO owned by the current user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it may be written by other users";
    }
    return nullptr;
}

} // namespace

String getNamedPipeDirectory()
{
    return StringBuilder("/tmp/pipes-").append(getUserName()).toString();
}

// The direction is added before hashing, so one pipe name gives two files: "build" leads to the
// names made from "build-to-client" and "build-from-client".
String getNamedPipePath(String const& name, bool toClient)
{
    StringBuilder text(name);
    text.append(toClient ? "-to-client" : "-from-client");
    std::string hashed = hashedUserPipeName(text.toString());
    return StringBuilder(getNamedPipeDirectory()).append("/").append(hashed).toString();
}

String checkNamedPipeDirectory(bool create)
{
    String directory = getNamedPipeDirectory();
    std::string nativeDirectory = directory.getStdString();
    // A directory that exists already is accepted here, since its owner and mode are checked below
    // in either case.
    if (create && mkdir(nativeDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
        StringBuilder message("Could not create directory for named pipes: Could not create directory ");
        message.append(directory).append(": ").append(getSystemError());
        throw IOException(message.toString());
    }
    struct stat status;
    // lstat does not follow a symbolic link, so a link to a directory fails the directory check.
    if (lstat(nativeDirectory.c_str(), &status) != 0) {
        throw IOException(StringBuilder(refusedDirectory(directory, "")).append(getSystemError()).toString());
    }
    checkDirectoryStatus(directory, status);
    return directory;
}

// Returns a descriptor the caller must close. Without O_NONBLOCK in flags the call waits for the
// other end.
int openNamedPipeFile(String const& name, String const& path, int flags)
{
    std::string const nativePath = path.getStdString();
    // Looked at before opening as well: opening somebody else's FIFO could block on
    // it, and O_NOATIME fails on a file of another owner with a less telling error.
    struct stat status;
    // A failure here is left to the open below, which reports the reason.
    if (lstat(nativePath.c_str(), &status) == 0) {
        if (char const* problem = fifoProblem(status)) {
            throw IOException(openFailure(name, path, problem));
        }
    }
    // O_NOFOLLOW refuses a symbolic link put at the path, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    int fd = ::open(nativePath.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw IOException(openFailure(name, path, getSystemError()));
    }
    // And again what was opened, which may have replaced the file looked at.
    char const* problem = fstat(fd, &status) != 0 ? "not a FIFO owned by the current user" : fifoProblem(status);
    if (problem != nullptr) {
        ::close(fd);
        throw IOException(openFailure(name, path, problem));
    }
    return fd;
}

namespace {

// Both sides check the directory before every open, with one look at it; the client
// never creates it, and a missing directory reads as the missing FIFO it implies.
int openPipeEnd(String const& name, String const& path, int flags)
{
    String const directory = getNamedPipeDirectory();
    struct stat status;
    if (lstat(directory.getStdString().c_str(), &status) != 0) {
        // Saved at once, because building the message strings may change errno.
        int const error = errno;
        if (error == ENOENT) {
            throw IOException(openFailure(name, path, getSystemError(error)));
        }
        throw IOException(StringBuilder(refusedDirectory(directory, "")).append(getSystemError(error)).toString());
    }
    checkDirectoryStatus(directory, status);
    return openNamedPipeFile(name, path, flags);
}

} // namespace

SmartPtr<OutputStream> openPipeOutput(String const& name, bool toClient, TextEncoding const* encoding)
{
    String path = getNamedPipePath(name, toClient);
    int fd = openPipeEnd(name, path, O_WRONLY);
    if (toClient) {
        // In this direction the server is the writer, and the server removes the name. The
        // blocking open has returned, so the other end is open too and no longer needs it.
        unlink(path.getStdString().c_str());
    }
    SmartPtr<OutputStream> raw(new NamedPipeOutputStream(encoding, fd, name, path));
    return SmartPtr<OutputStream>(new BufferedOutputStream(raw.get(), kPipeBufferSize));
}

SmartPtr<InputStream> openPipeInput(String const& name, bool toClient, TextEncoding const* encoding)
{
    String path = getNamedPipePath(name, toClient);
    int fd = openPipeEnd(name, path, O_RDONLY | O_NOATIME);
    // The mirror case: here the server reads, and again it is the side that removes the name.
    if (!toClient) {
        unlink(path.getStdString().c_str());
    }
    SmartPtr<InputStream> raw(new NamedPipeInputStream(encoding, fd, name, path));
    return SmartPtr<InputStream>(new BufferedInputStream(raw.get(), kPipeBufferSize));
}

// Opening read-write with O_NONBLOCK provides both ends at once, so this call does not wait and,
// while the descriptors are held, neither does another open of these FIFOs. The result has zero to
// two entries, which the caller must close; a single entry does not tell its direction.
std::vector<int> holdNamedPipeOpen(String const& name)
{
    std::vector<int> held;
    for (bool toClient : {true, false}) {
        try {
            held.push_back(openNamedPipeFile(name, getNamedPipePath(name, toClient), O_RDWR | O_NONBLOCK));
        } catch (IOException const&) {
            // Nothing to hold: an open of that FIFO fails rather than waits.
        }
    }
    return held;
}

// The flags mirror the server's: withInput needs a server with output. A side not asked for stays
// null. Input is opened first to match accept(), which starts with its output; the reverse order
// would leave each side waiting for the other.
SmartPtr<NamedPipe> NamedPipe::connect(String const& name, TextEncoding const* encoding, bool withOutput, bool withInput)
{
    SmartPtr<InputStream> input;
    SmartPtr<OutputStream> output;
    if (withInput) {
        input = openPipeInput(name, true, encoding);
    }
    if (withOutput) {
        output = openPipeOutput(name, false, encoding);
    }
    return SmartPtr<NamedPipe>(new NamedPipe(input, output, name));
}

NamedPipe::NamedPipe(SmartPtr<InputStream> const& input, SmartPtr<OutputStream> const& output, String const& name)
    : mInputStream(input), mOutputStream(output), mName(name)
{
}

namespace {

// Looks through one layer of buffering. A null stream or one of another kind yields null, and the
// callers then report the peer as not gone.
NamedPipeInputStream* fifoOf(InputStream* input)
{
    if (auto* buffered = dynamic_cast<BufferedInputStream*>(input)) {
        input = buffered->getInner();
    }
    return dynamic_cast<NamedPipeInputStream*>(input);
}

} // namespace

bool NamedPipe::isInputPeerGone() const
{
    NamedPipeInputStream* fifo = fifoOf(mInputStream.get());
    return fifo != nullptr && fifo->isWriterGone();
}

// The timeout is in poll() terms: 0 tests once, a negative value waits without limit.
bool NamedPipe::waitForInputPeerGone(int32_t timeoutMs) const
{
    NamedPipeInputStream* fifo = fifoOf(mInputStream.get());
    return fifo != nullptr && fifo->waitForWriterGone(timeoutMs);
}

NamedPipe::~NamedPipe()
{
    close();
}

void NamedPipe::close()
{
    if (mInputStream) {
        // Each stream has its own try block, so a failing input does not keep the output open. The
        // exceptions are swallowed because the destructor comes through here, and one leaving it
        // would end the program.
        try {
            mInputStream->close();
        } catch (IOException&) {
        }
    }
    if (mOutputStream) {
        try {
            mOutputStream->close();
        } catch (IOException&) {
        }
    }
}

} // namespace base::core
