#include "plugin/connection/RemotePluginHostProxyHandler.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/RemotePluginAudioContext.h"
#include "plugin/audio/RemotePluginAudioThread.h"
#include "plugin/connection/RemotePluginHostProxyHandlerThread.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

void logInfo(char const* message)
{
    base::core::log(String(), base::core::LogSeverity::Info, String(message));
}

// The count comes from the command line: checked before it sizes the thread group.
uint32_t checkedAudioThreadCount(int32_t audioThreadCount)
{
    PluginAudioThreadContextManager::checkCount(audioThreadCount);
    return static_cast<uint32_t>(audioThreadCount);
}

} // namespace

void exitPluginHostProcess(int32_t status)
{
    static std::atomic<bool> sEnding{false};
    if (sEnding.exchange(true)) {
        for (;;) {
            pause();
        }
    }
    base::core::log(String(), base::core::LogSeverity::Info,
                    String(StringBuilder("PluginHost: exiting with code ").append(status)));
    // _exit skips the exit handlers: the undo writer runs what is queued now.
    PluginUndoHistory::stopUndoWriterThread();
    // Log lines wait in the standard output's buffer; _exit would drop them.
    base::core::getOut()->flush();
    base::core::getError()->flush();
    _exit(status);
}

void waitForShutdownOrExit(base::core::Semaphore& released)
{
    double const seconds = base::core::isDebuggerAttached()
                               ? 100000000.0
                               : static_cast<double>(RemotePluginHostProxyHandlerThread::SHUTDOWN_WAIT_SECONDS);
    if (!released.tryWait(seconds)) {
        base::core::log(String(), base::core::LogSeverity::Error,
                        String("PluginHost: Did not shutdown cleanly within 10 seconds - exiting..."));
        exitPluginHostProcess(1);
    }
}

RemotePluginHostProxyHandler::RemotePluginHostProxyHandler(PluginHost& host, String const& name, int32_t audioThreadCount,
                                                           String const& sharedMemoryName)
    : PluginHostProxyHandler(&host)
    , mName(name)
    , mAudioThreadCount(audioThreadCount)
    , mAudioThreads(std::make_unique<base::core::ThreadGroup>(
          checkedAudioThreadCount(audioThreadCount), 1, String(StringBuilder("tonvik-remote-pluginhost-").append(name))))
{
    // Before any thread reads from the connection; afterwards they are only read.
    PluginHostRequest::registerAll();
    PluginHostNotification::registerAll();
    mMainPipe = base::core::NamedPipe::connect(PluginHost::getMainName(name), nullptr, true, true);
    // Every request reads its texts from this stream: one bound for all of them.
    mMainPipe->getInputStream()->setMaxBinaryStringBytes(PluginHostRequest::MAX_STRING_BYTES);
    mOutputStream = mMainPipe->getOutputStream();
    PluginAudioThreadContextManager::initClient(audioThreadCount, sharedMemoryName);
}

RemotePluginHostProxyHandler::~RemotePluginHostProxyHandler()
{
    stopRequestReader();
}

void RemotePluginHostProxyHandler::start()
{
    mRequestReader = SmartPtr<RemotePluginHostProxyHandlerThread>(
        new RemotePluginHostProxyHandlerThread(this, getPluginHost(), mMainPipe->getInputStream()));
    mRequestReader->start();
}

void RemotePluginHostProxyHandler::stopRequestReader()
{
    if (!mRequestReader) {
        return;
    }
    mRequestReader->finish();
    try {
        mRequestReader->getInputStream().close();
    } catch (base::core::IOException const&) {
        // Closing is only to wake the reader; it ends either way.
    }
    mRequestReader->join();
}

void RemotePluginHostProxyHandler::writeResponseBatch(base::core::OutputStream& out,
                                                      std::vector<SmartPtr<PluginHostResponse>> const& responses)
{
    out.writeInt32(static_cast<int32_t>(responses.size()));
    for (SmartPtr<PluginHostResponse> const& response : responses) {
        if (response->isNotification()) {
            out.writeInt32(0);
        } else {
            auto const& reply = static_cast<PluginHostReply const&>(*response);
            out.writeInt32(reply.getRequest() != nullptr ? reply.getRequest()->getRequestId() : -1);
            out.writeBool(!reply.isError());
        }
        response->writeTo(out);
    }
}

void RemotePluginHostProxyHandler::sendResponses(std::vector<SmartPtr<PluginHostResponse>> const& responses)
{
    try {
        writeResponseBatch(*mOutputStream, responses);
        mOutputStream->flush();
    } catch (base::core::IOException const& e) {
        clientDied(String(StringBuilder("Could not send responses to client: ").append(e.getMessage())));
    }
}

void RemotePluginHostProxyHandler::shutdownHost()
{
    // A plug-in may keep any step below from ending, above all an audio thread's that
    // never returns from the plug-in: the whole shutdown gets the shutdown wait, after
    // which the process ends with 1.
    static base::core::Semaphore sShutDown(0);
    std::thread([] { waitForShutdownOrExit(sShutDown); }).detach();

    logInfo("PluginHost: Shutting down...");
    getPluginHost()->unloadPendingPlugins();
    getPluginHost()->setQuit();

    logInfo("PluginHost: Shutting down request reader thread");
    stopRequestReader();
    try {
        mOutputStream->close();
    } catch (base::core::IOException const&) {
        // The engine may have closed its end already; the process ends anyway.
    }

    logInfo("PluginHost: Shutting down audio threads");
    mAudioThreads->stop();

    sShutDown.signal(1);
    logInfo("PluginHost: Exiting due to shutdown");
    exitPluginHostProcess(0);
}

SmartPtr<PluginAudioContext> RemotePluginHostProxyHandler::createAudioContext(PluginInstance& instance,
                                                                               PluginIOState& state)
{
    return SmartPtr<PluginAudioContext>(new RemotePluginAudioContext(instance, state));
}

void RemotePluginHostProxyHandler::startAudioThread(int32_t audioThreadIndex)
{
    if (audioThreadIndex < 0 || audioThreadIndex >= mAudioThreadCount) {
        throw PluginException(String(StringBuilder("Invalid audio thread index: ").append(audioThreadIndex)));
    }
    uint32_t const slot = static_cast<uint32_t>(audioThreadIndex);
    SmartPtr<base::core::ThreadGroupThread> const previous = mAudioThreads->getThread(slot);
    if (previous) {
        // A thread that still serves its pipe stays: a new one would connect to the
        // same pipe, and replacing the old would join it while it waits on the engine.
        if (!static_cast<RemotePluginAudioThread&>(*previous).hasFinished()) {
            return;
        }
        previous->join();
    }
    base::core::log(String(), base::core::LogSeverity::Info,
                    String(StringBuilder("PluginHost: Starting new audio thread for processing plugin ").append(audioThreadIndex)));
    mAudioThreads->startThread(SmartPtr<base::core::ThreadGroupThread>(
        new RemotePluginAudioThread(*mAudioThreads, *getPluginHost(), mName, audioThreadIndex)));
}

void RemotePluginHostProxyHandler::endAfterMainLoop(pid_t engineProcess, bool engineMayBeDying)
{
    bool died = getppid() != engineProcess || mMainPipe->isInputPeerGone();
    // Its end of the pipe goes with the engine, unless FIFO files it left behind are held
    // open here too; its other mark, the new parent, is looked at between short waits.
    int64_t const deadline = base::core::monotonicTimeMillis() + ENGINE_DEATH_WAIT_MS;
    for (int64_t now = base::core::monotonicTimeMillis(); !died && engineMayBeDying && now < deadline;
         now = base::core::monotonicTimeMillis()) {
        died = mMainPipe->waitForInputPeerGone(static_cast<int32_t>(std::min<int64_t>(deadline - now, 50))) ||
               getppid() != engineProcess;
    }
    if (died) {
        // What the request reader reports when it meets the same end first.
        clientDied(String("Error reading requests: End of stream"));
    }
    exitPluginHostProcess(0);
}

void RemotePluginHostProxyHandler::clientDied(String const& reason)
{
    base::core::log(String(), base::core::LogSeverity::Error,
                    String(StringBuilder("PluginHost: Client died: ").append(reason)));
    exitPluginHostProcess(1);
}
