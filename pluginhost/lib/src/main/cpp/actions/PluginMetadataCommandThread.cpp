#include "plugin/actions/PluginMetadataCommandThread.h"

#include <optional>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/Plugin.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginFormatServices.h"
#include "plugin/plugins/PluginMetadata.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

String openPresetDiscoveryLibraryError(String const& location, String const& reason)
{
    return String(
        StringBuilder("Could not open Preset Discovery library ").append(location).append(": ").append(reason));
}

} // namespace

PluginMetadataCommandThread::PluginMetadataCommandThread(SmartPtr<PluginHost> const& host,
                                                         SmartPtr<base::core::Socket> const& socket)
    : mHost(host),
      mSocket(socket),
      mInput(socket->getInputStream()),
      mOutput(socket->getOutputStream())
{
    mInput->setMaxBinaryStringBytes(MAX_STRING_BYTES);
}

PluginMetadataCommandThread::~PluginMetadataCommandThread()
{
    join();
}

void PluginMetadataCommandThread::stop()
{
    mStopping.store(true);
    // Wakes a read that waits for the engine's next command; the peer sees the end.
    mSocket->shutdownInput();
    mSocket->shutdownOutput();
    mScanDone.signal();
    join();
}

void PluginMetadataCommandThread::run()
{
    // Nothing may leave the thread, whatever a plug-in threw during a scan.
    std::optional<String> failure;
    try {
        for (;;) {
            // Between commands the engine may take as long as it likes.
            mSocket->setReadDeadline(0);
            uint8_t const command = mInput->readByte();
            mSocket->setReadDeadline(base::core::monotonicTimeMillis() + COMMAND_TIMEOUT_MS);
            if (!runCommand(command)) {
                break;
            }
        }
    } catch (base::core::Exception const& e) {
        failure = e.getMessage();
    } catch (std::exception const& e) {
        failure = String(e.what());
    } catch (...) {
        failure = String("unknown exception");
    }
    if (failure) {
        if (mStopping.load()) {
            return; // the main thread ended the connection
        }
        base::core::logError(String(StringBuilder("Plugin host metadata command reader error: ").append(*failure)));
        exitPluginHostProcess(1);
    }
    // The providers end on the thread that made them.
    mLibraries.clear();
    base::core::logInfo("PluginHost: Finished processing metadata commands");
    PluginHost* host = mHost.get();
    host->postToMainThread([host] { host->setQuit(); });
}

bool PluginMetadataCommandThread::runCommand(uint8_t command)
{
    switch (command) {
    case SCAN_PLUGIN_FILE: {
        int32_t const formatId = mInput->readByte();
        String const location = readString();
        if (formatId < PluginApi::FORMAT_COUNT && PluginApi::findPluginApi(formatId) == nullptr) {
            // A format of the protocol whose adapter this build lacks: the engine may
            // go on with other files.
            writeErrorReply(String(StringBuilder("Unknown plugin API type: ").append(formatId)));
            return true;
        }
        scanOnMainThread(PluginApi::getPluginApi(formatId), location);
        return true;
    }
    case LIST_PRESET_PROVIDERS:
        listPresetProviders(readString());
        return true;
    case SCAN_PRESET_LOCATION: {
        String const presetPath = readString();
        String const libraryPath = readString();
        scanPresetLocation(presetPath, libraryPath, readString());
        return true;
    }
    case FINISH:
        return false;
    default:
        base::core::logError(String(StringBuilder("PluginHost: Unrecognized command ").append(static_cast<int>(command))));
        return false;
    }
}

String PluginMetadataCommandThread::readString()
{
    return mInput->readBinaryString();
}

void PluginMetadataCommandThread::scanOnMainThread(PluginApi& api, String const& location)
{
    PluginApi* format = &api;
    runOnMainThreadAndWait([this, format, location] { scanPluginFile(*format, location); });
}

void PluginMetadataCommandThread::runOnMainThreadAndWait(std::function<void()> work)
{
    mScanFailure = nullptr;
    mHost->postToMainThread([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            mScanFailure = std::current_exception();
        }
        mScanDone.signal();
    });
    mScanDone.wait();
    if (mStopping.load()) {
        throw base::core::IOException("The metadata service client is stopping");
    }
    if (mScanFailure) {
        std::rethrow_exception(mScanFailure);
    }
}

void PluginMetadataCommandThread::scanPluginFile(PluginApi& api, String const& location)
{
    base::core::logInfo(String(
        StringBuilder("PluginHost: Reading ").append(api.getName()).append(" plugin metadata for ").append(location)));
    if (!writePluginList(api, location)) {
        return; // the error reply is the whole answer
    }
    if (PluginFormatServices* services = api.getFormatServices()) {
        services->writeMetadataSections(*mHost, location, *mOutput);
    } else {
        mOutput->writeBool(false);
    }
    mOutput->flush();
}

bool PluginMetadataCommandThread::writePluginList(PluginApi& api, String const& location)
{
    Plugin* plugin = nullptr;
    std::vector<String> ids;
    bool listed = false;
    // Only loading and listing are answered with an error reply; a failing write
    // below must end the connection instead.
    try {
        plugin = mHost->getPlugin(api.getFormatId(), location);
        if (plugin != nullptr) {
            listed = plugin->getPluginIds(ids);
        }
    } catch (PluginException const& e) {
        writeExceptionReply(e);
        return false;
    } catch (base::core::Exception const& e) {
        writeErrorReply(String(
            StringBuilder("PluginHost: Could not list devices in ").append(location).append(": ").append(e.getMessage())));
        return false;
    }
    if (plugin == nullptr) {
        writeErrorReply(String(StringBuilder("PluginHost: Could not load plug-in file ").append(location)));
        return false;
    }
    mOutput->writeByte(REPLY_OK);
    mOutput->writeBool(listed);
    for (String const& id : ids) {
        SmartPtr<PluginMetadata> metadata;
        try {
            metadata = plugin->createMetadata(id);
        } catch (base::core::Exception const& e) {
            mOutput->writeByte(REPLY_METADATA_FAILED);
            mOutput->writeBinaryString(id);
            mOutput->writeBinaryString(e.getMessage());
            mOutput->flush();
            continue;
        }
        if (!metadata) {
            continue;
        }
        mOutput->writeByte(REPLY_METADATA);
        metadata->write(*mOutput);
        mOutput->flush();
    }
    mOutput->writeByte(REPLY_END);
    mOutput->flush();
    return true;
}

// --- preset discovery ------------------------------------------------------------

SmartPtr<PresetProviderLibrary> PluginMetadataCommandThread::openPresetDiscoveryLibrary(String const& path)
{
    if (SmartPtr<PresetProviderLibrary> cached = mLibraries.find(path)) {
        return cached;
    }
    // The host's list of loaded files belongs to the main thread. Only CLAP libraries
    // offer preset discovery, so the commands name no format.
    SmartPtr<Plugin> plugin;
    runOnMainThreadAndWait([&] { plugin = mHost->getPlugin(PluginApi::CLAP, path); });
    PluginFormatServices* services = PluginApi::getPluginApi(PluginApi::CLAP).getFormatServices();
    if (!plugin || services == nullptr) {
        return nullptr;
    }
    SmartPtr<PresetProviderLibrary> library = services->openPresetProviders(plugin);
    if (!library) {
        return nullptr;
    }
    mLibraries.put(path, library);
    return library;
}

SmartPtr<PresetProviderLibrary> PluginMetadataCommandThread::openPresetDiscoveryLibraryOrReply(String const& path)
{
    SmartPtr<PresetProviderLibrary> library;
    try {
        library = openPresetDiscoveryLibrary(path);
    } catch (base::core::Exception const& e) {
        if (mStopping.load()) {
            throw;
        }
        writeErrorReply(openPresetDiscoveryLibraryError(path, e.getMessage()));
        return nullptr;
    }
    if (!library) {
        writeErrorReply(openPresetDiscoveryLibraryError(path, String("no preset discovery factory")));
    }
    return library;
}

void PluginMetadataCommandThread::listPresetProviders(String const& libraryPath)
{
    SmartPtr<PresetProviderLibrary> library = openPresetDiscoveryLibraryOrReply(libraryPath);
    if (!library) {
        return;
    }
    mOutput->writeByte(REPLY_OK);
    library->writeProviders(*mOutput);
    mOutput->flush();
}

void PluginMetadataCommandThread::scanPresetLocation(String const& presetPath, String const& libraryPath,
                                                     String const& providerId)
{
    SmartPtr<PresetProviderLibrary> library = openPresetDiscoveryLibraryOrReply(libraryPath);
    if (!library) {
        return;
    }
    if (!library->hasProvider(providerId)) {
        writeErrorReply(String(
            StringBuilder("No preset provider found with id ").append(providerId).append(" in ").append(libraryPath)));
        return;
    }
    mOutput->writeByte(REPLY_OK);
    library->writePresetMetadata(providerId, presetPath, *mOutput);
}

void PluginMetadataCommandThread::writeErrorReply(String const& message, int32_t code)
{
    base::core::logError(message);
    mOutput->writeByte(REPLY_ERROR);
    mOutput->writeInt32(code);
    mOutput->writeBinaryString(message);
    mOutput->flush();
}

void PluginMetadataCommandThread::writeExceptionReply(PluginException const& exception)
{
    writeErrorReply(exception.getMessage(), exception.getErrorCode());
}

void runPluginMetadataService(PluginHost& host, SmartPtr<base::core::Socket> const& socket)
{
    SmartPtr<PluginMetadataCommandThread> thread(new PluginMetadataCommandThread(SmartPtr<PluginHost>(&host), socket));
    thread->start();
    host.run();
    base::core::getOut()->writeLine("PluginHost: Metadata main thread shutdown");
    thread->stop();
}
