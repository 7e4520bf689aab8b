#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/NamedPipe.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostReply.h"

// Type ids of the requests the test engine sends, written here by hand as the engine
// knows them (not taken from the host's registry, so that a wrong id there shows).
namespace EngineRequestType {
constexpr int32_t CREATE = 1;
constexpr int32_t OPEN_GUI = 2;
constexpr int32_t SET_WINDOW_TITLE = 3;
constexpr int32_t SET_IS_CHANNEL_SELECTED = 4;
constexpr int32_t SET_IS_CHANNEL_VISIBLE = 5;
constexpr int32_t SET_CHANNEL_NAME = 6;
constexpr int32_t SET_CHANNEL_ID = 7;
constexpr int32_t SET_IS_CURSOR_CHANNEL = 8;
constexpr int32_t SET_CHANNEL_COLOR = 9;
constexpr int32_t SET_CHANNEL_PURPOSE = 10;
constexpr int32_t SET_CHANNEL_INDEX = 11;
constexpr int32_t UPDATE_HARDWARE_CHANNEL_MAPPING = 12;
constexpr int32_t SET_REALTIME = 13;
constexpr int32_t SET_PLUGIN_REALTIME = 14;
constexpr int32_t CLOSE_GUI = 15;
constexpr int32_t SHOW_GUI = 16;
constexpr int32_t HIDE_GUI = 17;
constexpr int32_t LOAD_PRESET = 20;
constexpr int32_t SAVE_PRESET = 21;
constexpr int32_t COMPUTE_PARAMETER_TEXT = 23;
constexpr int32_t CREATED_CONTEXT_MENU = 25;
constexpr int32_t SET_AUDIO_INPUT_BUS_ACTIVE_STATE = 26;
constexpr int32_t READY_TO_RESTART_PROCESSING = 27;
constexpr int32_t UNLOAD = 28;
constexpr int32_t DESTROY = 29;
constexpr int32_t DEBUG_ACTION = 30;
constexpr int32_t SHUTDOWN = 31;
constexpr int32_t PING = 32;
constexpr int32_t CHECK_IS_RESPONDING = 33;
constexpr int32_t ACTIVATE_APP_GUI = 34;
constexpr int32_t DEACTIVATE_APP_GUI = 35;
constexpr int32_t KEYBOARD_NOTE_INPUT = 36;
constexpr int32_t RESTORE_UNDO_STATE = 37;
constexpr int32_t SET_UNDO_NAME = 38;
constexpr int32_t PARAMETER_ADJUSTED_FROM_APPLICATION = 43;
constexpr int32_t SET_PLUGIN_PROJECT_LOCATION = 46;
constexpr int32_t MINI_CURVE_DISPLAY_IS_OBSERVED = 48;
} // namespace EngineRequestType

// The first byte of a command on a remote audio thread's worker pipe.
namespace AudioThreadCommand {
constexpr uint8_t START = 0;
constexpr uint8_t STOP = 1;
constexpr uint8_t CLEAR = 2;
constexpr uint8_t PROCESS = 3;
constexpr uint8_t EXIT = 4;
} // namespace AudioThreadCommand

// The bytes of one request batch as the engine writes them, little endian, built by
// hand so that the host's reading is checked against the wire format itself.
class RequestBatchBytes {
public:
    // Starts the next request with its type id.
    RequestBatchBytes& request(int32_t typeId);
    RequestBatchBytes& int32(int32_t value);
    RequestBatchBytes& int16(int16_t value);
    RequestBatchBytes& byte(uint8_t value);
    RequestBatchBytes& float64(double value);
    // The binary string form with 8-bit characters.
    RequestBatchBytes& string(std::string const& text);
    // Bytes spelled out elsewhere (fields of other widths).
    RequestBatchBytes& raw(std::vector<uint8_t> const& bytes);
    // Replaces the count that the requests give (for malformed batches).
    RequestBatchBytes& count(int32_t count);
    // The count, then everything appended.
    std::vector<uint8_t> bytes() const;

private:
    int32_t mCount = 0;
    std::optional<int32_t> mCountOverride;
    std::vector<uint8_t> mBody;
};

// Plays the engine's side of the engine connection with the real transport: makes
// the main pipe pair (NamedServerPipe) and the shared audio memory (SharedMemory),
// starts a real Hostrig "host" process or accepts a handler of this process, writes
// request batches and collects the response batches on a thread of its own.
class TestEngine {
public:
    struct Response {
        bool notification = false;
        int32_t requestId = 0;  // replies
        bool success = false;   // replies: the framing's flag
        std::string errorMessage;
        int32_t typeId = 0;     // notifications
        int32_t instanceId = 0; // notifications
        std::string printed;    // notifications: the printed form, read through the registry
        base::core::SmartPtr<PluginHostNotification> read; // notifications: as the registry built it
        // Successful replies of an expected kind: the reply as the engine reads it.
        base::core::SmartPtr<PluginHostReply> reply;
    };
    // Decodes the body of a successful reply.
    using ReplyReader = std::function<base::core::SmartPtr<PluginHostReply>(base::core::InputStream&)>;
    using Batch = std::vector<Response>;

    explicit TestEngine(int32_t audioThreadCount = 1);
    // Closes the pipes and kills a host process that still runs.
    ~TestEngine();

    std::string const& getConnectionName() const { return mConnectionName; }
    std::string getSharedMemoryName() const;
    int32_t getAudioThreadCount() const { return mAudioThreadCount; }
    // The engine's view of one audio thread's block of the shared audio memory.
    uint8_t* getBlock(int32_t index) const;

    // Starts Hostrig (HOSTRIG_PROGRAM) with the "host" action and waits until it has
    // connected; false when it did not within 30 s. `option` is the optional tenth
    // argument ("trace").
    // A `program` given replaces HOSTRIG_PROGRAM.
    bool launchHost(std::string const& option = "", std::string const& program = "");
    // For a handler of this process: accept on a thread of the engine, construct the
    // handler, then finishAccepting.
    void startAccepting();
    bool finishAccepting();
    // The three steps for a host end on `host` with the engine's audio threads; null when it
    // did not connect. The caller starts it.
    base::core::SmartPtr<RemotePluginHostProxyHandler> connectHandler(PluginHost& host);

    // Writes on the main pipe, flushing after every byte when asked, so that the
    // host reads the batch in as many pieces.
    void write(std::vector<uint8_t> const& bytes, bool byteByByte = true);
    // Closes the engine's ends of the main pipe (the engine dies).
    void closePipe();

    // The reply to `requestId` has a body that `reader` decodes (replies without one
    // need nothing). With an audio-thread index other than -1 the worker pipe of that
    // index is accepted before the reply's success flag is read, as the engine does
    // for a create request that starts a remote audio thread.
    void expectReply(int32_t requestId, ReplyReader reader, int32_t audioThreadIndex = -1);

    // Accepts the host's connection on a worker pipe now, for a remote audio thread the
    // test started itself; waits without a limit (the destructor ends the wait).
    void acceptWorker(int32_t index);
    // The engine's end of one remote audio thread's worker pipe; null until accepted.
    base::core::NamedPipe* getWorker(int32_t index);
    // Worker commands, each waiting for its answer: start, stop and clear give the
    // answer byte, process the int32 result. Throw base::core::IOException when the
    // pipe breaks.
    uint8_t command(int32_t worker, uint8_t command, int32_t block, int32_t instanceId);
    int32_t process(int32_t worker, int32_t block, int32_t instanceId, int32_t frames, bool flag1 = false,
                    bool flag2 = false);
    // Raw bytes on a worker pipe (flushed).
    void writeWorker(int32_t worker, std::vector<uint8_t> const& bytes);
    void closeWorker(int32_t worker);

    // The next response batch; none when none came in time or the host closed.
    std::optional<Batch> nextBatch(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // True once the host closed its end (or the engine did).
    bool isClosed();

    // The launched host's process id while it runs (-1 otherwise).
    int getHostPid() const { return mHostPid; }
    // The host's exit status, or -1 when it still runs after the time.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The host's standard output and error so far.
    std::string output() const;
    bool waitForOutput(std::string const& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    void readResponses();

    int32_t mAudioThreadCount;
    std::string mConnectionName;
    std::vector<base::core::SmartPtr<base::core::NamedServerPipe>> mWorkerServers;
    std::vector<base::core::SmartPtr<base::core::NamedPipe>> mWorkers; // under mMutex until accepted
    struct Expectation {
        ReplyReader reader;
        int32_t audioThreadIndex = -1;
    };
    std::map<int32_t, Expectation> mExpectations; // under mMutex
    base::core::SmartPtr<base::core::SharedMemory> mMemory;
    base::core::SmartPtr<base::core::NamedServerPipe> mServer;
    base::core::SmartPtr<base::core::NamedPipe> mPipe;
    std::thread mAcceptThread;
    std::thread mResponseThread;
    int mHostPid = -1;
    int mExitStatus = -1;
    std::string mOutputPath;

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Batch> mBatches;
    bool mClosed = false;
};
