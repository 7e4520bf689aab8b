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
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "clap/stateconverter/ClapStateConverter.h"
#include "plugin/actions/PluginMetadataCommandThread.h"

namespace {

using fuzzsupport::CommandReader;
using fuzzsupport::ServiceFolder;
using Session = tonvik::plugin_state_converter::ConverterSession;

constexpr uint8_t PUT_FILE = 0xFF;
constexpr uint32_t MAX_STRING_BYTES = PluginMetadataCommandThread::MAX_STRING_BYTES;
constexpr char const* LIBRARIES[] = {"TestClapConverter.clap", "TestClapConverterEmpty.clap",
                                     "TestClapDiscovery.clap"};

ServiceFolder& folder()
{
    static ServiceFolder* made = new ServiceFolder("converter");
    return *made;
}

std::string libraryPath(ServiceFolder const& f, std::string const& name)
{
    static std::string const directory = fuzzsupport::executableDirectory();
    for (char const* library : LIBRARIES) {
        if (name == library) {
            return directory + "/" + library;
        }
    }
    size_t const pick = name.empty() ? 3 : static_cast<uint8_t>(name[0]) % 4;
    // Never a file of the input: that would be loaded as a library.
    return pick < 3 ? directory + "/" + LIBRARIES[pick] : f.path + "/missing-library";
}

// The bytes that go to the session, with the paths rewritten; files put on the way.
std::vector<uint8_t> rewrite(ServiceFolder const& f, uint8_t const* data, size_t size)
{
    std::vector<uint8_t> out;
    CommandReader in(data, size);
    while (!in.atEnd()) {
        size_t const start = in.position();
        uint8_t const command = in.byte();
        bool complete = false;
        switch (command) {
        case Session::LOAD_CONVERTER: {
            std::string id;
            std::optional<std::string> const path = in.string(MAX_STRING_BYTES);
            if (path && in.string(MAX_STRING_BYTES, &id)) {
                out.push_back(command);
                fuzzsupport::appendString(out, libraryPath(f, *path));
                out.insert(out.end(), id.begin(), id.end());
                complete = true;
            }
            break;
        }
        case Session::CONVERT_STATE: {
            std::optional<std::string> const source = in.string(MAX_STRING_BYTES);
            std::optional<std::string> const destination = source ? in.string(MAX_STRING_BYTES) : std::nullopt;
            if (destination) {
                out.push_back(command);
                fuzzsupport::appendString(out, f.filePath(*source));
                fuzzsupport::appendString(out, f.filePath(*destination));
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
            std::optional<std::string> const name = in.string(MAX_STRING_BYTES);
            std::optional<std::string> const content = name ? in.string(MAX_STRING_BYTES) : std::nullopt;
            if (content) {
                fuzzsupport::writeFile(f.filePath(*name).c_str(), content->data(), content->size());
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    ServiceFolder& f = folder();
    f.empty();
    std::vector<uint8_t> const commands = rewrite(f, data, size);
    {
        std::optional<Session> session;
        try {
            session.emplace(base::core::String(("unix:" + f.socketPath).c_str()));
        } catch (base::core::Exception const&) {
            abort();
        }
        int const engine = f.accept();
        std::thread peer([&] { fuzzsupport::serveCommands(engine, commands); });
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
