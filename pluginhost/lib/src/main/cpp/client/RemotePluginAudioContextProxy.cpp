/*
 * Runs a plug-in's audio commands on a worker thread inside the plug-in host process. An engine
 * audio thread first binds the context with setAudioThreadIndex, which claims a free worker
 * through the flags of the host proxy. Start, stop, clear and process then go through sendCommand,
 * which writes one encoded command to that worker's pipe and blocks for the reply, until
 * clearAudioThreadIndex gives the worker back. An IOException during a command is reported to the
 * host proxy as the death of the host and then rethrown.
 */
#include "plugin/client/RemotePluginAudioContextProxy.h"

#include <chrono>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "plugin/audio/AudioThreadCommand.h"
#include "plugin/client/PluginAudioThreadProxy.h"
#include "plugin/client/RemotePluginHostProxy.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The values are handed to the command encoder as they are, so renumbering them changes what the
// worker receives.
enum Command : uint8_t { START = 0, STOP = 1, CLEAR = 2, PROCESS = 3 };

char const* failureText(uint8_t command)
{
    switch (command) {
    case START:
        return "Could not start audio processing on client audio thread ";
    case STOP:
        return "Could not stop audio processing on client audio thread ";
    case CLEAR:
        return "Could not clearBuffers on client audio thread ";
    default:
        return "Could not process audio on client audio thread ";
    }
}

} // namespace

RemotePluginAudioContextProxy::RemotePluginAudioContextProxy(RemotePluginHostProxy* proxy, int32_t instanceId,
                                                             PluginIOState& state, int32_t blockSize)
    : PluginAudioContext(blockSize, state), mProxy(proxy), mInstanceId(instanceId)
{
}

RemotePluginAudioContextProxy::~RemotePluginAudioContextProxy() = default;

void RemotePluginAudioContextProxy::setAudioThreadIndex(int32_t index)
{
    RemotePluginHostProxy& proxy = *mProxy;
    if (proxy.isHostGone()) {
        throw IOException("Communication lost with plugin host process");
    }
    // Read once for the whole search: a worker added while the loop spins is not considered before
    // the next call.
    int32_t const count = proxy.mAudioThreadProxyCount.load();
    if (count == 0) {
        throw IOException("The plug-in host has no remote audio thread");
    }
    PluginAudioContext::setAudioThreadIndex(index);
    // Spins rather than sleeps: an engine audio thread must not wait in the kernel
    // for a worker. The bound only stops a host that never frees one; its clock starts
    // with the first check, so that a free worker (the usual case) costs no clock read.
    std::chrono::steady_clock::time_point deadline;
    for (uint32_t pass = 0;; ++pass) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t expected = 1;
            // 1 marks a connected worker that is free. The exchange to 0 succeeds for just one of
            // several competing audio threads, so a worker's pipe carries the commands of one
            // context at a time.
            if (proxy.mAudioThreadReady[static_cast<std::size_t>(i)].compare_exchange_strong(expected, 0)) {
                mRemoteAudioThread = i;
                return;
            }
        }
        // Only every 1024th pass goes on to the clock and the host check: pass 1023, then 2047,
        // 3071 and so on.
        if ((pass & 1023) != 1023) {
            continue;
        }
        auto const now = std::chrono::steady_clock::now();
        if (pass == 1023) {
            deadline = now + std::chrono::nanoseconds(BIND_TIMEOUT_NS);
        }
        if (proxy.isHostGone() || now >= deadline) {
            // Takes back the index set before the search, so that a failed bind does not leave the
            // context half bound.
            PluginAudioContext::clearAudioThreadIndex();
            throw IOException(proxy.isHostGone() ? "Communication lost with plugin host process"
                                                 : "No remote audio thread of the plug-in host became free");
        }
    }
}

void RemotePluginAudioContextProxy::clearAudioThreadIndex()
{
    PluginAudioContext::clearAudioThreadIndex();
    // A second call finds -1 and skips this, so it cannot free a worker that another context has
    // claimed since.
    if (mRemoteAudioThread >= 0) {
        mProxy->mAudioThreadReady[static_cast<std::size_t>(mRemoteAudioThread)].store(1);
        mRemoteAudioThread = -1;
    }
}

int32_t RemotePluginAudioContextProxy::sendCommand(uint8_t command, int32_t frames, bool flag1, bool flag2)
{
    try {
        if (mRemoteAudioThread < 0) {
            throw IOException("No remote audio thread is bound");
        }
        PluginAudioThreadProxy& thread = *mProxy->mAudioThreadProxies[static_cast<std::size_t>(mRemoteAudioThread)];
        if (!thread.mOutputStream || !thread.mInputStream) {
            throw IOException("The remote audio thread is not connected");
        }
        base::core::OutputStream& out = *thread.mOutputStream;
        uint8_t bytes[AudioThreadCommand::MAX_BYTES];
        out.writeBytes(bytes, AudioThreadCommand::encode(bytes, command, command == PROCESS, getAudioThreadIndex(),
                                                         mInstanceId, frames, flag1, flag2));
        out.flush();
        if (command == PROCESS) {
            // PROCESS is answered with an int32, the other commands with one byte. The reply has
            // to be read in full, or the rest would be taken for the answer to the next command.
            return thread.mInputStream->readInt32();
        }
        thread.mInputStream->readByte();
        return 0;
    } catch (IOException const& e) {
        // Reached by a missing binding or connection as well as by a broken pipe, and the final
        // true has the host killed: a command sent before setAudioThreadIndex therefore ends the
        // host too.
        mProxy->pluginHostDied(String(StringBuilder(failureText(command))
                                          .append(getAudioThreadIndex())
                                          .append(" using remote audio thread ")
                                          .append(mRemoteAudioThread)
                                          .append(": ")
                                          .append(e.getMessage())),
                               true);
        throw;
    }
}

int32_t RemotePluginAudioContextProxy::startProcessing()
{
    return sendCommand(START, 0, false, false);
}

int32_t RemotePluginAudioContextProxy::stopProcessing()
{
    return sendCommand(STOP, 0, false, false);
}

void RemotePluginAudioContextProxy::clearBuffers()
{
    sendCommand(CLEAR, 0, false, false);
}

int32_t RemotePluginAudioContextProxy::process(int32_t frames, bool flag1, bool flag2)
{
    return sendCommand(PROCESS, frames, flag1, flag2);
}
