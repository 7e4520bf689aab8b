#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The engine's end of the host's socket services (the metadata service, the converter
// service) for targets that feed a service its commands over a real connection, and
// the folder such a target keeps every path inside.
namespace fuzzsupport {

// Reads an input laid out as the service's commands, with the service's own rules for
// binary strings; nullopt where the service would refuse (cut short, too long, 8-bit
// units that are not ASCII).
class CommandReader {
public:
    CommandReader(uint8_t const* data, size_t size) : mData(data), mSize(size) {}

    size_t position() const { return mAt; }
    bool atEnd() const { return mAt >= mSize; }
    uint8_t byte() { return mData[mAt++]; }
    bool skip(size_t count);
    // A binary string's payload bytes (null strings are empty) and, when asked for,
    // its wire form.
    std::optional<std::string> string(uint32_t maxBytes, std::string* raw = nullptr);

private:
    uint8_t const* mData;
    size_t mSize;
    size_t mAt = 0;
};

// Appends `text` as a binary string of 8-bit units.
void appendString(std::vector<uint8_t>& out, std::string const& text);

// A folder of the target's own under the temporary folder, with a listening Unix
// socket "socket" in it; removed when the process exits.
struct ServiceFolder {
    std::string path;
    std::string socketPath;
    int listener = -1;

    explicit ServiceFolder(char const* name);
    // "<path>/f-<the name's letters, digits, dots and dashes, at most 40>".
    std::string filePath(std::string const& name) const;
    // Removes everything but the socket.
    void empty() const;
    // The engine's end of the next connection to the socket.
    int accept() const;
};

// The folder of the target's executable, where the libraries it loads are built.
std::string executableDirectory();

// The engine's end of a connection: writes `commands`, then reads the replies until the
// service closes the connection; both at once, so that neither side's buffer can stall
// the other.
void serveCommands(int fd, std::vector<uint8_t> const& commands);

} // namespace fuzzsupport
