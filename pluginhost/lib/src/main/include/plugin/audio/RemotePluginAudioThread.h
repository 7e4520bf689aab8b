#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/InputStream.h"
#include "base/core/NamedPipe.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/ThreadGroupThread.h"

class PluginHost;

// One remote audio thread of the engine connection: serves the commands of its
// worker pipe, each for one instance and one block of the shared audio memory, and
// answers each on the same pipe. Named after its group ("tonvik-remote-pluginhost-",
// the connection name, the index), runs at the group's priority with floating-point
// exceptions masked and denormals flushed.
class RemotePluginAudioThread : public base::core::ThreadGroupThread {
public:
    // The first byte of a command; bytes above EXIT are skipped without an answer.
    enum Command : uint8_t { START = 0, STOP = 1, CLEAR = 2, PROCESS = 3, EXIT = 4 };
    // The answer to start, stop and clear.
    static constexpr uint8_t DONE = 5;

    RemotePluginAudioThread(base::core::ThreadGroup& group, PluginHost& host, base::core::String const& connectionName,
                            int32_t index);
    ~RemotePluginAudioThread() override;

    // True once the thread has left its command loop (or could not connect).
    bool hasFinished() const { return mFinished.load(); }

protected:
    // Connects to the worker pipe; a failure is logged and the thread serves nothing.
    bool initializeThread() override;
    void deinitializeThread() override;
    // Serves one command; false ends the thread (exit command or lost connection).
    bool runIteration() override;

private:
    // The instance's work for one command; the awaited answer is written whatever
    // happens here. Returns the process result (0 for the other commands).
    int32_t serve(uint8_t command, int32_t blockIndex, int32_t instanceId, int32_t frames, bool flag1, bool flag2);
    // The answer to a command that was not carried out: 0, and for process no
    // output events.
    static int32_t refuse(uint8_t command, uint8_t* block);
    // Logs a fault of the engine's commands once per thread and kind.
    void reportFault(bool& reported, char const* text, int32_t value);

    PluginHost& mHost;
    base::core::String const mConnectionName;
    int32_t const mIndex;
    base::core::SmartPtr<base::core::NamedPipe> mPipe;
    base::core::SmartPtr<base::core::InputStream> mInput;
    base::core::SmartPtr<base::core::OutputStream> mOutput;
    std::atomic<bool> mFinished{false};
    bool mUnknownInstanceReported = false;
    bool mInvalidBlockReported = false;
    bool mInvalidFrameCountReported = false;
};
