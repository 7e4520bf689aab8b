/*
 * Serves the audio commands that the engine sends through a named pipe, with one pipe per thread
 * index. initializeThread connects, runIteration reads one command, hands it to serve and writes
 * one answer, and deinitializeThread closes the streams. A command names its shared memory block
 * by index, which serve resolves through PluginAudioThreadContextManager, and its plug-in instance
 * by id, which serve resolves through the host.
 */
#include "plugin/audio/RemotePluginAudioThread.h"

#include <algorithm>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/audio/AudioThreadCommand.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

void logAudioThreadError(String const& message)
{
    base::core::log(String(), base::core::LogSeverity::Error, message);
}

} // namespace

RemotePluginAudioThread::RemotePluginAudioThread(base::core::ThreadGroup& group, PluginHost& host,
                                                 String const& connectionName, int32_t index)
    : ThreadGroupThread(group, index), mHost(host), mConnectionName(connectionName), mIndex(index)
{
}

RemotePluginAudioThread::~RemotePluginAudioThread() = default;

// A failed connection is logged and returned as false. The streams may then be unset, which is why
// deinitializeThread tests both.
bool RemotePluginAudioThread::initializeThread()
{
    ThreadGroupThread::initializeThread();
    try {
        mPipe = base::core::NamedPipe::connect(PluginHost::getWorkerName(mConnectionName, mIndex), nullptr, true, true);
        mInput = mPipe->getInputStream();
        mOutput = mPipe->getOutputStream();
    } catch (base::core::Exception const& e) {
        logAudioThreadError(String(StringBuilder("Lost connection on audio thread: ").append(e.getMessage())));
        return false;
    }
    return true;
}

void RemotePluginAudioThread::deinitializeThread()
{
    ThreadGroupThread::deinitializeThread();
    try {
        if (mOutput) {
            mOutput->close();
        }
        if (mInput) {
            mInput->close();
        }
    } catch (base::core::IOException const&) {
        // The engine's end is gone already; nothing is left to tell it.
    }
    // Set last, so whoever sees it true knows that closing the streams is over, whether it worked
    // or threw an IOException.
    mFinished.store(true);
}

bool RemotePluginAudioThread::runIteration()
{
    try {
        uint8_t const command = mInput->readByte();
        if (command == EXIT) {
            return false;
        }
        // Codes above EXIT get no answer, and no payload is read for them.
        if (command > EXIT) {
            return true;
        }
        uint8_t bytes[AudioThreadCommand::PROCESS_BYTES];
        // Only PROCESS fills bytes 8 to 13, the frame count and the two flags; for the other
        // commands that part of the array stays uninitialised and must not be read.
        mInput->readReqBytes(bytes, command == PROCESS ? AudioThreadCommand::PROCESS_BYTES
                                                       : AudioThreadCommand::HEADER_BYTES);
        int32_t const blockIndex = AudioThreadCommand::getInt32(bytes);
        int32_t const instanceId = AudioThreadCommand::getInt32(bytes + 4);
        int32_t frames = 0;
        bool flag1 = false;
        bool flag2 = false;
        if (command == PROCESS) {
            frames = AudioThreadCommand::getInt32(bytes + 8);
            if (bytes[12] > 1 || bytes[13] > 1) {
                // Caught below, so a flag byte other than 0 or 1 ends the iteration with false,
                // just as a lost connection does.
                throw base::core::IOException("Unexpected value for bool");
            }
            flag1 = bytes[12] == 1;
            flag2 = bytes[13] == 1;
        }
        int32_t const result = serve(command, blockIndex, instanceId, frames, flag1, flag2);
        // The width of the answer depends on the command: four bytes for PROCESS, a single byte
        // for the rest.
        if (command == PROCESS) {
            mOutput->writeInt32(result);
        } else {
            mOutput->writeByte(DONE);
        }
        mOutput->flush();
        return true;
    } catch (base::core::IOException const& e) {
        logAudioThreadError(String(StringBuilder("Lost connection on audio thread: ").append(e.getMessage())));
        return false;
    }
}

int32_t RemotePluginAudioThread::serve(uint8_t command, int32_t blockIndex, int32_t instanceId, int32_t frames,
                                       bool flag1, bool flag2)
{
    // The engine waits for an answer to every command, so a command it got wrong is
    // answered as if nothing had been there to do; the shared memory is touched only
    // in a block that exists.
    PluginAudioThreadContextManager* const manager = PluginAudioThreadContextManager::getInstance();
    uint8_t* const block = manager != nullptr ? manager->getBlock(blockIndex) : nullptr;
    if (block == nullptr) {
        reportFault(mInvalidBlockReported, "Invalid audio block index ", blockIndex);
        return 0;
    }
    // The instance pointer is held until serve returns, so the instance cannot be deleted while
    // the command runs.
    SmartPtr<PluginAudioContext> context;
    SmartPtr<PluginInstance> const instance = mHost.acquirePluginInstanceForAudioThread(instanceId, context);
    if (!instance || !context) {
        reportFault(mUnknownInstanceReported, "No plugin instance found with id ", instanceId);
        return refuse(command, block);
    }
    // Zero frames are accepted. The smaller limit counts: with a maximum block size of 256, 257
    // frames are refused even if the shared block has room for more.
    if (command == PROCESS &&
        (frames < 0 || frames > std::min<int32_t>(SharedAudioBlock::MAX_FRAMES, instance->getMaxBlockSize()))) {
        reportFault(mInvalidFrameCountReported, "Invalid frame count ", frames);
        return refuse(command, block);
    }
    int32_t result = 0;
    // Valid for this command only. Since the catch below swallows base::core::Exception,
    // clearAudioThreadIndex is reached after a failed command too.
    context->setAudioThreadIndex(blockIndex);
    try {
        switch (command) {
        case START:
            context->startProcessing();
            // Follows the call, so a startProcessing that throws leaves the flag as it was; STOP
            // works the same way.
            context->setProcessing(true);
            break;
        case STOP:
            context->stopProcessing();
            context->setProcessing(false);
            break;
        case CLEAR:
            context->clearBuffers();
            break;
        default:
            result = context->process(frames, flag1, flag2);
            break;
        }
    } catch (base::core::Exception const& e) {
        // The engine waits for the answer; a plug-in failure must not stop the thread.
        instance->logError(String(StringBuilder("Audio thread command failed: ").append(e.getMessage())));
        result = refuse(command, block);
    }
    context->clearAudioThreadIndex();
    return result;
}

int32_t RemotePluginAudioThread::refuse(uint8_t command, uint8_t* block)
{
    // A block that was not processed hands the engine no events.
    if (command == PROCESS) {
        SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::OUTPUT_EVENT_COUNT, 0);
    }
    return 0;
}

// Each flag stands for one kind of fault and is not reset here, so a fault that repeats with every
// block is logged once.
void RemotePluginAudioThread::reportFault(bool& reported, char const* text, int32_t value)
{
    if (reported) {
        return;
    }
    reported = true;
    logAudioThreadError(String(StringBuilder(text).append(value)));
}
