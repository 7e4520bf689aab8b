/*
 * Plays the engine's end of the connection for tests, against a forked host process or a handler
 * in this process. Request batches are built as bytes and written to the main pipe by the calling
 * thread. A response thread decodes what comes back into batches, which nextBatch takes from a
 * queue guarded by mMutex and announced through mChanged. Worker pipes carry blocking command and
 * answer exchanges for the audio threads. A connection has to be made with launchHost or
 * connectHandler before anything is written, and a reply's reader has to be registered before its
 * request goes out.
 */
#include "TestEngine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "TestSupport.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostNotification.h"
#include "support/StreamTestSupport.h"

using base::core::SmartPtr;

namespace {

// Appends the low byte first, whatever the byte order of the machine: 258 becomes 02 01 00 00.
// Going through the unsigned type makes -1 come out as four FF bytes.
void appendInt32(std::vector<uint8_t>& bytes, int32_t value)
{
    uint32_t const bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
}

// The process id keeps test processes running side by side apart, and the counter keeps engines
// within one process apart: process 4242 gets test-4242-1, then test-4242-2.
std::string uniqueConnectionName()
{
    static std::atomic<int> counter{0};
    return "test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

} // namespace

// --- Request batches -------------------------------------------------------------------

RequestBatchBytes& RequestBatchBytes::request(int32_t typeId)
{
    // Only this method raises the count, so each request must start here; its fields are then
    // appended behind the type id without any marker.
    ++mCount;
    return int32(typeId);
}

RequestBatchBytes& RequestBatchBytes::int32(int32_t value)
{
    appendInt32(mBody, value);
    return *this;
}

RequestBatchBytes& RequestBatchBytes::float64(double value)
{
    // The bit pattern is copied into an integer so that shifting fixes the byte order: 1.0 is
    // written as six zero bytes, then F0 and 3F.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8) {
        mBody.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return *this;
}

RequestBatchBytes& RequestBatchBytes::int16(int16_t value)
{
    uint16_t const bits = static_cast<uint16_t>(value);
    mBody.push_back(static_cast<uint8_t>(bits));
    mBody.push_back(static_cast<uint8_t>(bits >> 8));
    return *this;
}

RequestBatchBytes& RequestBatchBytes::byte(uint8_t value)
{
    mBody.push_back(value);
    return *this;
}

RequestBatchBytes& RequestBatchBytes::string(std::string const& text)
{
    // The prefix is the length in bytes, not characters, and no terminator follows; an empty text
    // is just four zero bytes.
    int32(static_cast<int32_t>(text.size()));
    for (char c : text) {
        mBody.push_back(static_cast<uint8_t>(c));
    }
    return *this;
}

// Takes bytes encoded elsewhere, and leaves the request count alone.
RequestBatchBytes& RequestBatchBytes::raw(std::vector<uint8_t> const& bytes)
{
    mBody.insert(mBody.end(), bytes.begin(), bytes.end());
    return *this;
}

RequestBatchBytes& RequestBatchBytes::count(int32_t count)
{
    // Replaces the counted number in the header, so a test can announce more or fewer requests
    // than the body holds.
    mCountOverride = count;
    return *this;
}

std::vector<uint8_t> RequestBatchBytes::bytes() const
{
    std::vector<uint8_t> bytes;
    // The count can only be written now, once all requests are known, which is why the body is
    // kept apart from it. One request with a single int32 field gives 12 bytes: count, type id,
    // field.
    appendInt32(bytes, mCountOverride.value_or(mCount));
    bytes.reserve(4 + mBody.size());
    for (uint8_t byte : mBody) {
        bytes.push_back(byte);
    }
    return bytes;
}

// --- The engine ----------------------------------------------------------------------------

TestEngine::TestEngine(int32_t audioThreadCount)
    : mAudioThreadCount(audioThreadCount), mConnectionName(uniqueConnectionName())
{
    // The response thread rebuilds notifications through this registry, so it has to be filled
    // before the first batch is read.
    PluginHostNotification::registerAll();
    mMemory = base::core::SharedMemory::create(PluginAudioThreadContextManager::getSegmentSize(audioThreadCount));
    mServer = base::core::NamedServerPipe::create(PluginHost::getMainName(base::core::String(mConnectionName.c_str())), true,
                                                  true);
    // The pipes are created here, before any host is started, under the names the host side
    // derives from the same connection name. Each worker also gets an empty slot, so that mWorkers
    // can be indexed by audio thread from the start.
    for (int32_t index = 0; index < audioThreadCount; ++index) {
        mWorkerServers.push_back(base::core::NamedServerPipe::create(
            PluginHost::getWorkerName(base::core::String(mConnectionName.c_str()), index), true, true));
        mWorkers.emplace_back();
    }
}

TestEngine::~TestEngine()
{
    // Everything a thread may be blocked on is closed before the joins: the pipes end a pending
    // read, and the servers end a pending accept. Joining first could wait forever.
    closePipe();
    if (mServer) {
        mServer->close(); // ends an accept that never got its client
    }
    for (SmartPtr<base::core::NamedServerPipe> const& server : mWorkerServers) {
        server->close();
    }
    if (mAcceptThread.joinable()) {
        mAcceptThread.join();
    }
    if (mResponseThread.joinable()) {
        mResponseThread.join();
    }
    // A zero timeout polls once, which also reaps a host that has already ended. Only one still
    // running is killed, and then waited for so that no zombie stays behind.
    if (mHostPid > 0 && waitForExit(std::chrono::milliseconds(0)) == -1) {
        kill(mHostPid, SIGKILL);
        waitpid(mHostPid, nullptr, 0);
    }
    if (!mOutputPath.empty()) {
        unlink(mOutputPath.c_str());
    }
}

std::string TestEngine::getSharedMemoryName() const
{
    return mMemory->getName().getStdString();
}

uint8_t* TestEngine::getBlock(int32_t index) const
{
    // Blocks lie back to back in the segment; the index is not checked against its size.
    return static_cast<uint8_t*>(mMemory->getBaseAddress()) + static_cast<std::size_t>(index) * SharedAudioBlock::SIZE;
}

void TestEngine::startAccepting()
{
    // Accepting blocks until a client connects, and the calling thread is needed meanwhile to
    // start that client. The exception is caught inside the thread because one leaving it would
    // terminate the process.
    mAcceptThread = std::thread([this] {
        try {
            SmartPtr<base::core::NamedPipe> pipe = mServer->accept(nullptr);
            std::lock_guard<std::mutex> lock(mMutex);
            mPipe = pipe;
        } catch (base::core::IOException const&) {
            // Closed before a client came.
        }
        mChanged.notify_all();
    });
}

bool TestEngine::finishAccepting()
{
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The host gets 30 seconds to connect. After that the server is closed, which releases the
        // accept thread so that the join below can return.
        mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mPipe.get() != nullptr; });
    }
    if (!mPipe) {
        mServer->close();
    }
    mAcceptThread.join();
    // Looked at again after the join, because a client may still have connected between the
    // timeout and the close.
    if (!mPipe) {
        return false;
    }
    mResponseThread = std::thread([this] { readResponses(); });
    return true;
}

bool TestEngine::launchHost(std::string const& option, std::string const& programPath)
{
    // Without an explicit path the program comes from the environment; when that is unset too,
    // nothing has been started yet and the launch just fails.
    char const* program = programPath.empty() ? getenv("HOSTRIG_PROGRAM") : programPath.c_str();
    if (program == nullptr) {
        return false;
    }
    char path[] = "/tmp/hostrig-engine-test-XXXXXX";
    int const fd = mkstemp(path);
    // Copied only now, since mkstemp replaces the X characters in the array with the name it
    // chose.
    mOutputPath = path;
    // Put together before the fork, which leaves the child only the redirection and the exec.
    std::vector<std::string> arguments{program,      "host", "engine-test", mConnectionName, std::to_string(mAudioThreadCount),
                                       "44100",      "256",  "dpi-aware",   getSharedMemoryName()};
    if (!option.empty()) {
        arguments.push_back(option);
    }
    startAccepting();
    mHostPid = fork();
    if (mHostPid == 0) {
        // Standard output and standard error share one file, which output() reads back.
        dup2(fd, 1);
        dup2(fd, 2);
        execOrExit(arguments);
    }
    close(fd);
    return finishAccepting();
}

void TestEngine::write(std::vector<uint8_t> const& bytes, bool byteByByte)
{
    SmartPtr<base::core::OutputStream> out = mPipe->getOutputStream();
    // Flushing after each byte lets the host meet a request in pieces, even in the middle of an
    // integer; otherwise the batch goes out in one write.
    if (byteByByte) {
        for (uint8_t byte : bytes) {
            out->writeByte(byte);
            out->flush();
        }
    } else {
        out->writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        out->flush();
    }
}

SmartPtr<RemotePluginHostProxyHandler> TestEngine::connectHandler(PluginHost& host)
{
    // Accepting has to be under way before the handler is constructed, and the wait for its
    // connection comes after. Null is returned when no connection came about.
    startAccepting();
    SmartPtr<RemotePluginHostProxyHandler> handler(new RemotePluginHostProxyHandler(
        host, base::core::String(mConnectionName.c_str()), mAudioThreadCount, base::core::String(getSharedMemoryName().c_str())));
    return finishAccepting() ? handler : nullptr;
}

void TestEngine::closePipe()
{
    if (mPipe) {
        mPipe->close();
    }
    std::vector<SmartPtr<base::core::NamedPipe>> workers;
    {
        std::lock_guard<std::mutex> lock(mMutex); // the response thread may be accepting one
        // The copies keep the pipes alive while they are closed outside the lock.
        workers = mWorkers;
    }
    for (SmartPtr<base::core::NamedPipe> const& worker : workers) {
        if (worker) {
            worker->close();
        }
    }
}

void TestEngine::readResponses()
{
    SmartPtr<base::core::InputStream> in = mPipe->getInputStream();
    try {
        for (;;) {
            // A batch is a count followed by that many entries. Each entry starts with an int32:
            // zero announces a notification, any other value is the id of the request being
            // answered, so requests expecting a reply need a nonzero id.
            int32_t const count = in->readInt32();
            Batch batch;
            bool unreadable = false;
            for (int32_t i = 0; i < count && !unreadable; ++i) {
                Response response;
                int32_t const first = in->readInt32();
                if (first == 0) {
                    // Read back as the engine does, through the notification registry.
                    // A class the registry cannot build leaves the rest of the batch
                    // unreadable.
                    response.notification = true;
                    try {
                        SmartPtr<PluginHostNotification> notification = PluginHostNotification::readNotification(*in);
                        response.typeId = notification->getTypeId();
                        response.instanceId = notification->getPluginInstanceId();
                        response.printed = notification->asString().getStdString();
                        response.read = notification;
                    } catch (base::core::IOException const&) {
                        // The entry is still added below, as a notification without its `read`
                        // object, and ends the batch.
                        unreadable = true;
                    }
                } else {
                    response.requestId = first;
                    Expectation expectation;
                    {
                        // The expectation is taken out under the lock and used after it, since
                        // both the accept and the reader may block. It serves one reply only.
                        std::lock_guard<std::mutex> lock(mMutex);
                        auto const found = mExpectations.find(first);
                        if (found != mExpectations.end()) {
                            expectation = found->second;
                            mExpectations.erase(found);
                        }
                    }
                    // The worker connection is accepted before the rest of the reply is read,
                    // whether that reply reports success or failure. An index outside the range,
                    // such as -1, accepts nothing.
                    if (expectation.audioThreadIndex >= 0 && expectation.audioThreadIndex < mAudioThreadCount) {
                        acceptWorker(expectation.audioThreadIndex);
                    }
                    response.success = in->readBool();
                    if (!response.success) {
                        response.errorMessage = in->readBinaryString().getStdString();
                    } else if (expectation.reader) {
                        // Without a registered reader nothing past the success flag is consumed,
                        // so a reply with a body needs one or the next entry would be read from
                        // the wrong place.
                        response.reply = expectation.reader(*in);
                    }
                }
                batch.push_back(response);
            }
            // Published only when complete, so nextBatch never sees a batch that is still growing.
            std::lock_guard<std::mutex> lock(mMutex);
            mBatches.push_back(batch);
            mChanged.notify_all();
        }
    } catch (base::core::IOException const&) {
        // The host closed its end, or the engine did.
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // Wakes a waiting nextBatch at once instead of letting it run into its timeout.
    mClosed = true;
    mChanged.notify_all();
}

void TestEngine::expectReply(int32_t requestId, ReplyReader reader, int32_t audioThreadIndex)
{
    // Must happen before the request is written, as the response thread may meet the reply right
    // after. A second registration for the same id replaces the first.
    std::lock_guard<std::mutex> lock(mMutex);
    mExpectations[requestId] = Expectation{std::move(reader), audioThreadIndex};
}

void TestEngine::acceptWorker(int32_t index)
{
    // The lock is taken only after the accept, which can block for as long as the host does not
    // connect.
    SmartPtr<base::core::NamedPipe> worker = mWorkerServers.at(static_cast<std::size_t>(index))->accept(nullptr);
    std::lock_guard<std::mutex> lock(mMutex);
    mWorkers[static_cast<std::size_t>(index)] = worker;
}

base::core::NamedPipe* TestEngine::getWorker(int32_t index)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Null means either an index out of range or a worker that has not connected yet. The pipe
    // stays owned by mWorkers.
    return index >= 0 && index < mAudioThreadCount ? mWorkers[static_cast<std::size_t>(index)].get() : nullptr;
}

uint8_t TestEngine::command(int32_t worker, uint8_t command, int32_t block, int32_t instanceId)
{
    base::core::NamedPipe* const pipe = getWorker(worker);
    if (pipe == nullptr) {
        throw base::core::IOException("The worker pipe is not connected");
    }
    base::core::OutputStream& out = *pipe->getOutputStream();
    // Sends the command byte, block and instance id, nine bytes in all, then blocks until the
    // audio thread answers with one byte.
    out.writeByte(command);
    out.writeInt32(block);
    out.writeInt32(instanceId);
    out.flush();
    return pipe->getInputStream()->readByte();
}

int32_t TestEngine::process(int32_t worker, int32_t block, int32_t instanceId, int32_t frames, bool flag1, bool flag2)
{
    base::core::NamedPipe* const pipe = getWorker(worker);
    if (pipe == nullptr) {
        throw base::core::IOException("The worker pipe is not connected");
    }
    base::core::OutputStream& out = *pipe->getOutputStream();
    // The process command carries the frame count and two flags after the common fields, and its
    // answer is an int32 rather than a byte.
    out.writeByte(3);
    out.writeInt32(block);
    out.writeInt32(instanceId);
    out.writeInt32(frames);
    out.writeBool(flag1);
    out.writeBool(flag2);
    out.flush();
    return pipe->getInputStream()->readInt32();
}

void TestEngine::writeWorker(int32_t worker, std::vector<uint8_t> const& bytes)
{
    base::core::NamedPipe* const pipe = getWorker(worker);
    if (pipe == nullptr) {
        throw base::core::IOException("The worker pipe is not connected");
    }
    // Sends the bytes as they are and waits for no answer, which suits commands that get none and
    // deliberately odd input.
    pipe->getOutputStream()->writeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    pipe->getOutputStream()->flush();
}

void TestEngine::closeWorker(int32_t worker)
{
    if (base::core::NamedPipe* const pipe = getWorker(worker)) {
        pipe->close();
    }
}

std::optional<TestEngine::Batch> TestEngine::nextBatch(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Batches queued before the pipe closed are still handed out. Nothing is returned only when
    // the queue is empty, after the timeout or once the connection has ended.
    mChanged.wait_for(lock, timeout, [this] { return !mBatches.empty() || mClosed; });
    if (mBatches.empty()) {
        return std::nullopt;
    }
    Batch batch = mBatches.front();
    mBatches.pop_front();
    return batch;
}

bool TestEngine::isClosed()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
}

int TestEngine::waitForExit(std::chrono::milliseconds timeout)
{
    // Once the host has been reaped, or when none was launched, the stored status is returned
    // without waiting.
    if (mHostPid <= 0) {
        return mExitStatus;
    }
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(mHostPid, &status, WNOHANG) == mHostPid) {
            // Clearing the id keeps the destructor from signalling a process that may have been
            // given the same number since.
            mHostPid = -1;
            // Death by a signal is reported the way a shell does it: signal 9 gives 137. The -1
            // for a timeout cannot be mistaken for an exit status.
            mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return mExitStatus;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TestEngine::output() const
{
    return base::core::testing::readWholeFile(mOutputPath);
}

bool TestEngine::waitForOutput(std::string const& text, std::chrono::milliseconds timeout) const
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // The whole file is read again on each round, so text printed before the call counts too, and
    // even a zero timeout checks once.
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
