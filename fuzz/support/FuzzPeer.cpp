/*
 * Plays the engine for a service under test: it checks and rebuilds command bytes, listens on a
 * Unix socket in a private folder, and exchanges bytes with whoever connects. A target parses its
 * input with the reader, appends rewritten strings to a command buffer, accepts the service's
 * connection and passes both to the serving loop. Failures to set up the socket or folder abort
 * the process, while refused input comes back as false or nullopt.
 */
#include "FuzzPeer.h"

#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "FuzzSupport.h"

namespace fuzzsupport {

bool CommandReader::skip(size_t count)
{
    // Comparing with what is left, not with mAt + count, cannot wrap for a huge count; it relies
    // on mAt never passing mSize.
    if (mSize - mAt < count) {
        return false;
    }
    mAt += count;
    return true;
}

std::optional<std::string> CommandReader::string(uint32_t maxBytes, std::string* raw)
{
    size_t const start = mAt;
    if (mSize - mAt < 4) {
        return std::nullopt;
    }
    // Big endian: the top bit marks two-byte units and the low 31 bits count units, so 0x80000003
    // announces 6 payload bytes. A refusal after this point leaves mAt behind the header, so
    // callers stop there.
    uint32_t const header = uint32_t(mData[mAt]) << 24 | uint32_t(mData[mAt + 1]) << 16 |
                            uint32_t(mData[mAt + 2]) << 8 | mData[mAt + 3];
    mAt += 4;
    uint32_t const count = header & 0x7FFFFFFF;
    uint64_t const bytes = (header & 0x80000000) != 0 ? 2ull * count : count;
    if (bytes > maxBytes || mSize - mAt < bytes) {
        return std::nullopt;
    }
    std::string payload(reinterpret_cast<char const*>(mData + mAt), static_cast<size_t>(bytes));
    bool const wide = (header & 0x80000000) != 0;
    for (char c : payload) {
        if (!wide && static_cast<unsigned char>(c) >= 0x80) {
            return std::nullopt; // 8-bit units are ASCII
        }
    }
    mAt += static_cast<size_t>(bytes);
    if (raw != nullptr) {
        raw->assign(reinterpret_cast<char const*>(mData + start), mAt - start);
    }
    return payload;
}

void appendString(std::vector<uint8_t>& out, std::string const& text)
{
    uint32_t const size = static_cast<uint32_t>(text.size());
    uint8_t const header[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), text.begin(), text.end());
}

// temporaryFile keeps the first path it made whatever name follows, so a process can have only one
// of these folders.
ServiceFolder::ServiceFolder(char const* name) : path(temporaryFile(name)), socketPath(path + "/socket")
{
    mkdir(path.c_str(), 0700);
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        abort();
    }
    // Before the support's own handler, which removes the (then empty) parent.
    static std::string sRemoved;
    sRemoved = path;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(sRemoved, ignored);
    });
}

std::string ServiceFolder::filePath(std::string const& name) const
{
    std::string cleaned;
    for (char c : name) {
        // Dropping slashes keeps the result inside the folder, and the prefix keeps it off the
        // socket and "..": "../a b" becomes "f-..ab".
        if (cleaned.size() < 40 && (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) {
            cleaned += c;
        }
    }
    return path + "/f-" + cleaned;
}

void ServiceFolder::empty() const
{
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(path, ignored)) {
        if (entry.path() != socketPath) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

int ServiceFolder::accept() const
{
    // Blocks until a client connects; the listen backlog lets one thread connect first and accept
    // afterwards.
    int const fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        abort();
    }
    return fd;
}

std::string executableDirectory()
{
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) {
        abort();
    }
    return std::filesystem::path(exe).parent_path().string();
}

void serveCommands(int fd, std::vector<uint8_t> const& commands)
{
    size_t written = 0;
    bool writing = !commands.empty();
    if (!writing) {
        shutdown(fd, SHUT_WR);
    }
    uint8_t replies[4096];
    for (;;) {
        // POLLOUT is requested only while commands remain; an idle socket is nearly always
        // writable and would make this loop spin.
        pollfd p = {fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (poll(&p, 1, -1) < 0) {
            continue;
        }
        if (writing && (p.revents & (POLLOUT | POLLERR)) != 0) {
            ssize_t const sent =
                send(fd, commands.data() + written, commands.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                written += static_cast<size_t>(sent);
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                writing = false; // the service has gone
            }
            if (written == commands.size()) {
                // Closes only the sending half: the service sees the end of its commands while its
                // replies can still arrive.
                shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t const got = recv(fd, replies, sizeof replies, MSG_DONTWAIT);
            // Replies are drained and discarded; the descriptor stays open for the caller to
            // close.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return;
            }
        }
    }
}

} // namespace fuzzsupport
