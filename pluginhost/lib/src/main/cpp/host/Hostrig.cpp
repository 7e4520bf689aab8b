// The entry of Hostrig: process start-up shared by every action, the choice of the
// action, the parsing of its arguments, and the way the process ends.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <optional>

#include "base/core/AllocationTable.h"
#include "base/core/Application.h"
#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/MessageDialog.h"
#include "base/core/OutputStream.h"
#include "base/core/ScopedMemoryManager.h"
#include "base/core/Socket.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/actions/MetadataServiceProtocol.h"
#include "plugin/actions/PluginMetadataCommandThread.h"
#include "plugin/actions/PluginTests.h"
#include "plugin/connection/EngineConnection.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginFormatServices.h"
#include "plugin/plugins/PluginFormats.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Ends the process at once: no static destructors, no exit handlers. The standard
// streams are flushed first, so a last line without a line end is not lost.
[[noreturn]] void exitProcess(int code)
{
    base::core::getOut()->flush();
    base::core::getError()->flush();
    _exit(code);
}

void printUsage()
{
    base::core::OutputStream* out = base::core::getOut();
    out->writeLine("");
    out->writeLine("Usage:");
    out->writeLine("  plugin-host <action> <vstpath>");
    out->writeLine("");
    out->writeLine("  <action>  is one of "
                   "test|test-local|host|metadata|preset-discovery-list|preset-discovery-scan|"
                   "clap-plugin-state-converter-scan|clap-plugin-state-converter");
    out->writeLine("");
    out->writeLine("Examples:");
    out->writeLine("  plugin-host metadata port service-id id");
    out->writeLine("");
}

// Set by a shutdown signal; a host made afterwards honours it as soon as it exists.
std::atomic<bool> sShutdownPending{false};
// The process that started this one: the engine, in the host action.
pid_t sParentAtStart = 0;
// The engine connection's name once the host action may be waiting to open its pipes.
std::atomic<String const*> sConnectingTo{nullptr};
// Set while a test action runs: a shutdown ends it with the summary of what was tested.
std::atomic<bool> sTestActionRunning{false};

// Runs on the shutdown signal thread (the only caller of the callback in this program).
void onProcessShutdownRequested()
{
    sShutdownPending.store(true);
    if (sTestActionRunning.load()) {
        interruptPluginTests();
    }
    if (PluginHost* host = PluginHost::getInstance()) {
        host->requestShutdown();
    } else {
        base::core::getError()->writeLine("Trying to request plug-in host process shutdown without a plug-in host");
    }
    // Either the main thread sees the pending request before it starts to connect, or
    // the connection's name is seen here and its pipes are held open, which completes
    // an open that waits for an engine that never opens its ends.
    if (String const* connection = sConnectingTo.load()) {
        releaseEngineConnectionWait(*connection);
    }
    // The main thread may be stuck elsewhere (writing to an engine that does not read).
    limitShutdownTime();
}

// A number argument that is not a decimal int32 ends the action like a wrong
// argument count would.
std::optional<int32_t> parseInt32(char const* text)
{
    try {
        return String(text).asInt32(10);
    } catch (base::core::Exception const&) {
        return std::nullopt;
    }
}

[[noreturn]] void failArgument(char const* action, char const* text)
{
    base::core::logError(String(StringBuilder("Invalid number '").append(text).append("' given to the ").append(action).append(" action")));
    exitProcess(-1);
}

// Runs an action through a failure-reporting frame: whatever escapes is reported on
// standard error and ends the process with status 255.
template <class Work>
void runReportingStatus(Work&& work)
{
    try {
        work();
        return;
    } catch (base::core::Exception const& e) {
        base::core::getError()->writeLine(String(StringBuilder("Error running plug-in host: ").append(e.getMessage())));
    } catch (std::exception const& e) {
        base::core::getError()->writeLine(String(StringBuilder("Error running plug-in host: ").append(e.what())));
    } catch (...) {
    }
    exitProcess(-1);
}

// The same for a main loop, which ends the process itself.
template <class Work>
[[noreturn]] void runReporting(Work&& work)
{
    runReportingStatus(work);
    exitProcess(-1);
}

[[noreturn]] void runHostAction(int argc, char** argv)
{
    if (argc != 9 && argc != 10) {
        base::core::logError("Incorrect number of arguments to the host action");
        exitProcess(-1);
    }
    String const hostName(argv[2]);
    String const connectionName(argv[3]);
    std::optional<int32_t> const audioThreadCount = parseInt32(argv[4]);
    if (!audioThreadCount || *audioThreadCount < 0) {
        failArgument("host", argv[4]);
    }
    // Sample rate and block size come with each instance's creation request.
    if (!parseInt32(argv[5])) {
        failArgument("host", argv[5]);
    }
    if (!parseInt32(argv[6])) {
        failArgument("host", argv[6]);
    }
    bool const dpiAware = String(argv[7]) == "dpi-aware";
    String const sharedMemoryName(argv[8]);
    String const options(argc == 10 ? argv[9] : "");
    bool const trace = options.contains(String("trace"));
    if (options.contains(String("debug"))) {
        base::core::pushAssertionFailedHandler(&base::core::askUserOnAssertion);
        base::core::askUserToAttachDebugger();
        // Without a debugger the break-point would only kill the process.
        if (base::core::isDebuggerAttached()) {
            raise(SIGTRAP);
        }
    }

    StringBuilder threadName("Hostrig32-");
    threadName.append(hostName);
    if (dpiAware) {
        threadName.append("-dpi-aware");
    }
    base::core::setCurrentThreadName(String(threadName));

    SmartPtr<PluginHost> host;
    try {
        host = PluginHost::create();
    } catch (base::core::Exception const& e) {
        base::core::getError()->writeLine(String(StringBuilder("Could not create plug-in host: ").append(e.getMessage())));
        exitProcess(-1);
    }
    if (sShutdownPending.load()) {
        host->requestShutdown(); // a signal came before the host existed
    }

    // Outside the reporting frame: a failure that ends the process must not release the
    // handler on its way out, which would join audio threads that may wait on the engine
    // (or inside a plug-in) for good.
    SmartPtr<PluginHostProxyHandler> handler;
    runReporting([&] {
        host->beginEvent();
        host->setRealtime(true);
        host->setTrace(trace);
        host->endEvent();

        sConnectingTo.store(new String(connectionName)); // read until the process ends
        if (!sShutdownPending.load()) {
            try {
                handler = createEngineConnection(*host, connectionName, *audioThreadCount, sharedMemoryName);
            } catch (base::core::Exception const&) {
                // A connection that gave way to a shutdown may fail half-way; the
                // shutdown goes on as if it had not been tried.
                if (!sShutdownPending.load()) {
                    throw;
                }
            }
        }
        host->run();
        host->unloadPendingPlugins();
        // The process ends here; host and handler are never released, as _exit skips
        // every destructor.
        if (handler) {
            endEngineConnection(*handler, sParentAtStart);
        }
        exitProcess(0);
    });
}

int runMetadataAction(int argc, char** argv)
{
    if (argc != 5) {
        base::core::logError(String(
            StringBuilder("PluginHost: Expecting 3 arguments to the metadata action but got ").append(argc - 2)));
        exitProcess(-1);
    }
    std::optional<int32_t> const port = parseInt32(argv[2]);
    std::optional<int32_t> const serviceId = parseInt32(argv[3]);
    std::optional<int32_t> const id = parseInt32(argv[4]);
    if (!port || !serviceId || !id) {
        failArgument("metadata", !port ? argv[2] : !serviceId ? argv[3] : argv[4]);
    }
    base::core::getOut()->writeLine(String(StringBuilder("PluginHost: Connecting to metadata service with id ")
                                               .append(*serviceId)
                                               .append(" on port ")
                                               .append(*port)
                                               .append(" using id ")
                                               .append(*id)));
    SmartPtr<base::core::Socket> socket;
    try {
        socket = base::core::Socket::connectLoopback(*port);
    } catch (base::core::IOException const& e) {
        base::core::logError(String(StringBuilder("PluginHost: Could not open port ")
                                        .append(*port)
                                        .append(" to medatadata service: ")
                                        .append(e.getMessage())));
        return 1;
    }
    // A service that never answers must not hold the process forever; the bound on
    // stalled writes stays for the whole connection.
    socket->setWriteStallTimeout(MetadataServiceProtocol::COMMAND_TIMEOUT_MS);
    socket->setReadDeadline(base::core::monotonicTimeMillis() + MetadataServiceProtocol::COMMAND_TIMEOUT_MS);
    try {
        base::core::sendServerHandshake(*socket, *serviceId);
        socket->setReadDeadline(0);
    } catch (base::core::IOException const& e) {
        base::core::logError(
            String(StringBuilder("PluginHost: Could not connect to metadata service: ").append(e.getMessage())));
        return 1;
    }
    runReporting([&] {
        SmartPtr<base::core::OutputStream> out = socket->getOutputStream();
        out->writeInt32(*id);
        out->flush();
        base::core::getOut()->writeLine("PluginHost: Metadata connection established");
        SmartPtr<PluginHost> host = PluginHost::create();
        host->beginEvent();
        host->setRealtime(true);
        host->endEvent();
        runPluginMetadataService(*host, socket);
        exitProcess(0);
    });
}

// Preset discovery and state conversion, which only CLAP libraries offer.
PluginFormatServices& clapServices()
{
    PluginFormatServices* services = PluginApi::getPluginApi(PluginApi::CLAP).getFormatServices();
    if (services == nullptr) {
        throw PluginException(String("No preset discovery or state conversion in this build"));
    }
    return *services;
}

// The converter service ends normally when the engine closes the connection between
// two commands; anything else, a failed connect included, is an error.
int runStateConverterAction(String const& connection)
{
    try {
        clapServices().runStateConverterService(connection);
        return 0;
    } catch (base::core::Exception const& e) {
        base::core::logError(String(StringBuilder("PluginHost: State converter service error: ").append(e.getMessage())));
    } catch (std::exception const& e) {
        base::core::logError(String(StringBuilder("PluginHost: State converter service error: ").append(e.what())));
    }
    return 1;
}

int checkDpiAware(bool isVst3, String const& pluginPath, String const& pluginId)
{
    base::core::getOut()->writeLine(String(StringBuilder("Checking if ")
                                               .append(pluginPath)
                                               .append(" is DPI aware for device with id ")
                                               .append(pluginId)
                                               .append("...")));
    try {
        SmartPtr<PluginHost> host = PluginHost::create();
        host->setRealtime(true);
        SmartPtr<PluginInstance> instance =
            host->createPluginInstance({1, isVst3 ? PluginApi::VST3 : PluginApi::VST2, pluginPath, pluginId, 44100, 256,
                                        false, 0, String("dummy"), String("dummy")});
        return instance->supportsEditorDpiScaling() ? 1 : 0;
    } catch (base::core::Exception const& e) {
        base::core::getOut()->writeLine(String(StringBuilder("Exception thrown checking DPI Aware: ").append(e.getMessage())));
        return -1;
    } catch (std::exception const& e) {
        base::core::getOut()->writeLine(String(StringBuilder("C++ exception thrown checking DPI Aware: ").append(e.what())));
        return -3;
    } catch (...) {
        base::core::getOut()->writeLine("Unknown exception thrown.");
        return -2;
    }
}

bool pathExists(char const* path)
{
    try {
        base::core::LocalFileSystem& files = base::core::LocalFileSystem::getInstance();
        return files.exists(base::core::LocalFileSystem::filePathFromNative(String(path)));
    } catch (base::core::Exception const&) {
        return false; // a path that cannot even be decoded does not exist
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerPluginFormats();
    pid_t const parent = getppid();
    sParentAtStart = parent;
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    // A parent that died before the signal was asked for sends none: end as its signal
    // would have ended the process at this point.
    if (getppid() != parent) {
        raise(SIGHUP);
    }
    base::core::ScopedMemoryManager scratchMemory(base::core::ScopedMemoryManager::kThreadFirstBlockSize);
    base::core::reservePluginHostShortLivedClasses();
    base::core::applicationStarting(String("HOSTRIG"), false, &onProcessShutdownRequested);

    if (argc < 3) {
        printUsage();
        return -1;
    }
    String const action(argv[1]);
    if (action == "host") {
        runHostAction(argc, argv);
    }
    if (action == "metadata") {
        return runMetadataAction(argc, argv);
    }
    if (action == "clap-plugin-state-converter") {
        if (argc != 3) {
            base::core::log(String(), base::core::LogSeverity::Error, String("invalid arguments"));
            return -1;
        }
        return runStateConverterAction(String(argv[2]));
    }

    if (!pathExists(argv[argc - 1])) {
        base::core::getOut()->writeLine("Error: file does not exists.");
        printUsage();
        return -1;
    }
    if (action == "preset-discovery-list" || action == "preset-discovery-scan") {
        int32_t status = 0;
        runReportingStatus([&] {
            status = clapServices().runPresetDiscoveryAction(String(argv[argc - 1]), action == "preset-discovery-scan");
        });
        exitProcess(status);
    }
    if (action == "test" || action == "test-local") {
        base::core::FilePath const path = base::core::LocalFileSystem::filePathFromNative(String(argv[argc - 1]));
        int32_t status = 0;
        sTestActionRunning.store(true);
        if (sShutdownPending.load()) {
            interruptPluginTests(); // a signal came before the flag was set
        }
        runReportingStatus([&] {
            if (action == "test") {
                SandboxedTestProxyProvider provider{String(argv[0])};
                status = runPluginTests(provider, path);
            } else {
                LocalTestProxyProvider provider;
                status = runPluginTests(provider, path);
            }
        });
        exitProcess(status);
    }
    if (action == "clap-plugin-state-converter-scan") {
        int32_t status = 0;
        runReportingStatus(
            [&] { status = clapServices().runStateConverterScanAction(String(argv[argc - 1])); });
        exitProcess(status);
    }
    if (action == "check-dpi-aware") {
        exitProcess(checkDpiAware(String(argv[argc - 1]).endsWith(String("vst3")), String(argv[argc - 1]), String(argv[2])));
    }
    printUsage();
    exitProcess(-1);
}
