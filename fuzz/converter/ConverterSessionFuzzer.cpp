// The state-converter protocol as a converter session reads it from its socket: the
// engine's commands (load a converter, convert a state file, convert a normalized
// value or amount) come over a real Unix-domain connection, and the session answers
// them with the test converter library built beside this target.
//
// Input: the commands in their wire form (command byte; binary strings and big-endian
// numbers as the engine writes them). The target rewrites the paths before they reach
// the socket, so that the session touches no file outside the target's own folder:
//   - a library path that names "TestClapConverter.clap", "TestClapConverterEmpty.clap"
//     or "TestClapDiscovery.clap" is that library; any other picks one of them or a
//     missing file by its first byte;
//   - a state file path becomes "f-<its letters, digits, dots and dashes>" in the folder.
// Command 0xFF is the target's own and never sent: a name and a binary string that are
// written as the file "f-<name>" before the session starts. A string the session would
// refuse (too long, cut short) ends the rewriting: the rest goes to the socket as it is.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "clap/ClapStateConverter.h"
#include "plugin/PluginMetadataCommandThread.h"

namespace {

using Session = tonvik::plugin_state_converter::ConverterSession;

constexpr uint8_t PUT_FILE = 0xFF;
constexpr char const* LIBRARIES[] = {"TestClapConverter.clap", "TestClapConverterEmpty.clap",
                                     "TestClapDiscovery.clap"};

struct Folder {
    std::string path;
    std::string executableDirectory;
    std::string socketPath;
    int listener = -1;
};

Folder& folder()
{
    static Folder* made = [] {
        auto* f = new Folder();
        f->path = fuzzsupport::temporaryFile("converter");
        mkdir(f->path.c_str(), 0700);
        char exe[PATH_MAX] = {};
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) {
            abort();
        }
        f->executableDirectory = std::filesystem::path(exe).parent_path().string();
        f->socketPath = f->path + "/socket";
        f->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", f->socketPath.c_str());
        if (f->listener < 0 || bind(f->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(f->listener, 4) != 0) {
            abort();
        }
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder().path, ignored);
        });
        return f;
    }();
    return *made;
}

// The files a previous input left, the socket aside.
void emptyFolder(Folder const& f)
{
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(f.path, ignored)) {
        if (entry.path().filename() != "socket") {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

// Reads the input as the session's stream would; nullopt where the session would throw.
class Reader {
public:
    Reader(uint8_t const* data, size_t size) : mData(data), mSize(size) {}

    size_t position() const { return mAt; }
    bool atEnd() const { return mAt >= mSize; }
    uint8_t byte() { return mData[mAt++]; }

    bool skip(size_t count)
    {
        if (mSize - mAt < count) {
            return false;
        }
        mAt += count;
        return true;
    }

    // A binary string's payload bytes (null strings are empty), and its raw form.
    std::optional<std::string> string(std::string* raw = nullptr)
    {
        size_t const start = mAt;
        if (mSize - mAt < 4) {
            return std::nullopt;
        }
        uint32_t const header = uint32_t(mData[mAt]) << 24 | uint32_t(mData[mAt + 1]) << 16 |
                                uint32_t(mData[mAt + 2]) << 8 | mData[mAt + 3];
        mAt += 4;
        uint32_t const count = header & 0x7FFFFFFF;
        uint64_t const bytes = (header & 0x80000000) != 0 ? 2ull * count : count;
        if (bytes > PluginMetadataCommandThread::MAX_STRING_BYTES || mSize - mAt < bytes) {
            return std::nullopt;
        }
        std::string payload(reinterpret_cast<char const*>(mData + mAt), static_cast<size_t>(bytes));
        mAt += static_cast<size_t>(bytes);
        if (raw != nullptr) {
            raw->assign(reinterpret_cast<char const*>(mData + start), mAt - start);
        }
        return payload;
    }

private:
    uint8_t const* mData;
    size_t mSize;
    size_t mAt = 0;
};

void appendString(std::vector<uint8_t>& out, std::string const& text)
{
    uint32_t const size = static_cast<uint32_t>(text.size());
    uint8_t const header[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), text.begin(), text.end());
}

std::string stateFilePath(Folder const& f, std::string const& name)
{
    std::string cleaned;
    for (char c : name) {
        if (cleaned.size() < 40 && (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) {
            cleaned += c;
        }
    }
    return f.path + "/f-" + cleaned;
}

std::string libraryPath(Folder const& f, std::string const& name)
{
    for (char const* library : LIBRARIES) {
        if (name == library) {
            return f.executableDirectory + "/" + library;
        }
    }
    size_t const pick = name.empty() ? 3 : static_cast<uint8_t>(name[0]) % 4;
    // Never a file of the input: that would be loaded as a library.
    return pick < 3 ? f.executableDirectory + "/" + LIBRARIES[pick] : f.path + "/missing-library";
}

void putFile(std::string const& path, std::string const& content)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(content.data(), 1, content.size(), file) != content.size() || fclose(file) != 0) {
        abort();
    }
}

// The bytes that go to the session, with the paths rewritten; files put on the way.
std::vector<uint8_t> rewrite(Folder const& f, uint8_t const* data, size_t size)
{
    std::vector<uint8_t> out;
    Reader in(data, size);
    while (!in.atEnd()) {
        size_t const start = in.position();
        uint8_t const command = in.byte();
        bool complete = false;
        switch (command) {
        case Session::LOAD_CONVERTER: {
            std::string id;
            std::optional<std::string> const path = in.string();
            if (path && in.string(&id)) {
                out.push_back(command);
                appendString(out, libraryPath(f, *path));
                out.insert(out.end(), id.begin(), id.end());
                complete = true;
            }
            break;
        }
        case Session::CONVERT_STATE: {
            std::optional<std::string> const source = in.string();
            std::optional<std::string> const destination = source ? in.string() : std::nullopt;
            if (destination) {
                out.push_back(command);
                appendString(out, stateFilePath(f, *source));
                appendString(out, stateFilePath(f, *destination));
                complete = true;
            }
            break;
        }
        case Session::CONVERT_NORMALIZED_VALUE:
        case Session::CONVERT_NORMALIZED_AMOUNT:
            if (in.skip(4 + 8)) {
                out.insert(out.end(), data + start, data + in.position());
                complete = true;
            }
            break;
        case PUT_FILE: {
            std::optional<std::string> const name = in.string();
            std::optional<std::string> const content = name ? in.string() : std::nullopt;
            if (content) {
                putFile(stateFilePath(f, *name), *content);
                complete = true;
            }
            break;
        }
        default:
            break; // an unknown command: the session ends there
        }
        if (!complete) {
            // The session refuses this command before it uses a path of it.
            out.insert(out.end(), data + start, data + size);
            break;
        }
    }
    return out;
}

// The engine's end: writes the commands, then reads the replies until the session
// closes the connection; both at once, so that neither side's buffer can stall the other.
void serve(int fd, std::vector<uint8_t> const& commands)
{
    size_t written = 0;
    bool writing = true;
    if (commands.empty()) {
        shutdown(fd, SHUT_WR);
        writing = false;
    }
    uint8_t replies[4096];
    for (;;) {
        pollfd p = {fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (poll(&p, 1, -1) < 0) {
            continue;
        }
        if (writing && (p.revents & (POLLOUT | POLLERR)) != 0) {
            ssize_t const sent = send(fd, commands.data() + written, commands.size() - written,
                                      MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                written += static_cast<size_t>(sent);
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                writing = false; // the session has gone
            }
            if (written == commands.size()) {
                shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t const got = recv(fd, replies, sizeof replies, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Folder& f = folder();
    emptyFolder(f);
    std::vector<uint8_t> const commands = rewrite(f, data, size);
    {
        std::optional<Session> session;
        try {
            session.emplace(base::core::String(("unix:" + f.socketPath).c_str()));
        } catch (base::core::Exception const&) {
            abort();
        }
        int const engine = accept4(f.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (engine < 0) {
            abort();
        }
        std::thread peer([&] { serve(engine, commands); });
        try {
            session->run();
        } catch (base::core::Exception const&) {
            // Hostrig logs it and ends the service with status 1.
        }
        session.reset(); // closes the connection: the peer reads its end
        peer.join();
        close(engine);
    }
    return 0;
}
