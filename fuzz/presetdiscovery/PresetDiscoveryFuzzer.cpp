// The metadata service's preset-discovery commands as the host's command thread reads
// them from a real connection: list the providers of a library (2) and scan a preset
// location with one provider (3), answered by the tests' discovery library, loaded
// through the host as a metadata process loads it; the host's main loop is this
// target's, run between the commands.
//
// Input: commands 2 and 3 in their wire form (binary strings as the engine writes
// them). The command framing is the metadata target's; a command the thread would
// refuse (any other byte, a string cut short or too long) would end this process as
// it ends the host's, so the commands end there and the target sends FINISH. The paths
// are rewritten before they reach the socket:
//   - a library path that names "TestClapDiscovery.clap" is the discovery library;
//     others pick by their first byte the discovery library, the converter library
//     (no discovery factory) or a missing file;
//   - a preset location becomes "f-<its letters, digits, dots and dashes>" in the
//     target's folder (the discovery library reports by the file name's words).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzPeer.h"
#include "base/core/Exception.h"
#include "base/core/Socket.h"
#include "plugin/actions/PluginMetadataCommandThread.h"
#include "plugin/host/PluginHost.h"

namespace {

using fuzzsupport::CommandReader;
using fuzzsupport::ServiceFolder;
using Commands = PluginMetadataCommandThread;

// Every kind of provider the discovery library has, in one factory.
constexpr char const* PROVIDERS = "full,empty,noext,nulltexts,initfalse,nodesc,noid,novendor,badname,v0,nocreate";

// Tells the main loop below when the command loop has ended.
class CommandThread : public PluginMetadataCommandThread {
public:
    using PluginMetadataCommandThread::PluginMetadataCommandThread;
    std::atomic<bool> ended{false};

protected:
    void run() override
    {
        PluginMetadataCommandThread::run();
        ended.store(true);
    }
};

struct Setup {
    ServiceFolder folder{"presetdiscovery"};
    std::string directory = fuzzsupport::executableDirectory();
    base::core::SmartPtr<PluginHost> host;
};

// The host (on the X display the environment names) is made once; the libraries it
// loads stay loaded, as in a metadata process.
Setup& setup()
{
    static Setup* made = [] {
        auto* s = new Setup();
        setenv("TONVIK_TEST_DISCOVERY", PROVIDERS, 1);
        setenv("TONVIK_TEST_DISCOVERY_DIR", s->folder.path.c_str(), 1);
        try {
            s->host = PluginHost::create();
        } catch (base::core::Exception const& e) {
            fprintf(stderr, "fuzz_presetdiscovery needs an X display: %s\n", e.getMessage().getStdString().c_str());
            abort();
        }
        return s;
    }();
    return *made;
}

std::string libraryPath(Setup const& s, std::string const& name)
{
    if (name == "TestClapDiscovery.clap") {
        return s.directory + "/TestClapDiscovery.clap";
    }
    switch (name.empty() ? 0 : static_cast<uint8_t>(name[0]) % 4) {
    case 1: return s.directory + "/TestClapConverter.clap";
    case 2: return s.folder.path + "/missing-library";
    default: return s.directory + "/TestClapDiscovery.clap";
    }
}

// The commands the thread is sent, rewritten, and FINISH.
std::vector<uint8_t> rewrite(Setup const& s, uint8_t const* data, size_t size)
{
    std::vector<uint8_t> out;
    CommandReader in(data, size);
    while (!in.atEnd()) {
        uint8_t const command = in.byte();
        if (command == Commands::LIST_PRESET_PROVIDERS) {
            std::optional<std::string> const library = in.string(Commands::MAX_STRING_BYTES);
            if (!library) {
                break;
            }
            out.push_back(command);
            fuzzsupport::appendString(out, libraryPath(s, *library));
        } else if (command == Commands::SCAN_PRESET_LOCATION) {
            std::string provider;
            std::optional<std::string> const location = in.string(Commands::MAX_STRING_BYTES);
            std::optional<std::string> const library = location ? in.string(Commands::MAX_STRING_BYTES) : std::nullopt;
            if (!library || !in.string(Commands::MAX_STRING_BYTES, &provider)) {
                break;
            }
            out.push_back(command);
            fuzzsupport::appendString(out, s.folder.filePath(*location));
            fuzzsupport::appendString(out, libraryPath(s, *library));
            out.insert(out.end(), provider.begin(), provider.end());
        } else {
            break;
        }
    }
    out.push_back(Commands::FINISH);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Setup& s = setup();
    std::vector<uint8_t> const commands = rewrite(s, data, size);
    base::core::SmartPtr<base::core::Socket> socket;
    try {
        socket = base::core::Socket::connect(base::core::String(("unix:" + s.folder.socketPath).c_str()));
    } catch (base::core::Exception const&) {
        abort();
    }
    int const engine = s.folder.accept();
    std::thread peer;
    {
        base::core::SmartPtr<CommandThread> thread(new CommandThread(s.host, socket));
        thread->start();
        peer = std::thread([&] { fuzzsupport::serveCommands(engine, commands); });
        // The host's main loop: the thread's library look-ups run here.
        while (!thread->ended.load()) {
            s.host->runPendingActions();
            usleep(20);
        }
        thread->join();
    }
    s.host->runPendingActions(); // the thread's last action, the host's quit
    socket = nullptr;            // the engine reads the end
    peer.join();
    close(engine);
    return 0;
}
