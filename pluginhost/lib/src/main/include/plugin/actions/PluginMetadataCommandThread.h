#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "plugin/actions/MetadataServiceProtocol.h"
#include "plugin/plugins/PresetProviderLibrary.h"

class PluginApi;
class PluginException;
class PluginHost;

// The client of the engine's metadata service: reads the service's commands from the
// socket and answers them. Scans of plug-in files run on the host's main thread, like
// every other plug-in call; the thread reads the next command only once the reply of
// a scan is out, so the two threads never write to the stream at once.
//
// The engine may wait as long as it likes between commands, but once a command has
// begun its fields must arrive within COMMAND_TIMEOUT_MS, and a reply the engine
// stops reading fails after the socket's write stall bound. Every failure on the
// connection ends the process with status 1.
//
// Its commands, markers and bounds are the protocol's, read here unqualified.
class PluginMetadataCommandThread : public base::core::Thread, public MetadataServiceProtocol {
public:
    PluginMetadataCommandThread(base::core::SmartPtr<PluginHost> const& host,
                                base::core::SmartPtr<base::core::Socket> const& socket);
    ~PluginMetadataCommandThread() override;

    // On the main thread once its loop has ended: a command loop still waiting on the
    // engine (or on a scan that will no longer run) ends quietly; then waits for it.
    void stop();

protected:
    void run() override;

private:
    // False ends the command loop.
    bool runCommand(uint8_t command);
    // Waits for the main thread to answer a scan and passes on what failed there.
    void scanOnMainThread(PluginApi& api, base::core::String const& location);
    // Main thread.
    void scanPluginFile(PluginApi& api, base::core::String const& location);
    // False when an error reply took the place of the list.
    bool writePluginList(PluginApi& api, base::core::String const& location);
    void writeErrorReply(base::core::String const& message, int32_t code = 0);
    void writeExceptionReply(PluginException const& exception);
    base::core::String readString();
    // Runs `work` on the main thread and waits for it; what it throws is thrown here.
    void runOnMainThreadAndWait(std::function<void()> work);

    // Preset discovery. The command thread opens libraries (the host's list of loaded
    // files is looked up on the main thread) and keeps them for later commands.
    base::core::SmartPtr<PresetProviderLibrary> openPresetDiscoveryLibrary(base::core::String const& path);
    // Null after an error reply in its place.
    base::core::SmartPtr<PresetProviderLibrary> openPresetDiscoveryLibraryOrReply(base::core::String const& path);
    void listPresetProviders(base::core::String const& libraryPath);
    void scanPresetLocation(base::core::String const& presetPath, base::core::String const& libraryPath,
                            base::core::String const& providerId);

    base::core::SmartPtr<PluginHost> mHost;
    base::core::SmartPtr<base::core::Socket> mSocket; // outlives the streams' use
    base::core::SmartPtr<base::core::InputStream> mInput;
    base::core::SmartPtr<base::core::OutputStream> mOutput;
    base::core::Semaphore mScanDone{0};
    std::exception_ptr mScanFailure; // handed over through mScanDone
    std::atomic<bool> mStopping{false};
    PresetProviderLibraryCache mLibraries; // command thread only
};

// The "metadata" action's service client over an established socket: runs the command
// thread and the host's main loop until the command loop ends, then writes
// "PluginHost: Metadata main thread shutdown" and waits for the command thread.
void runPluginMetadataService(PluginHost& host, base::core::SmartPtr<base::core::Socket> const& socket);
