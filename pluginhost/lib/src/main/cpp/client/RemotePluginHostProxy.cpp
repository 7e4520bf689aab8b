/*
 * Launches a plug-in host as a child process and represents it until it ends. launch creates the
 * main pipe, starts the child and waits for it to connect; requests then go out through
 * sendRequests while a response thread reads the other direction. Remote audio threads are added
 * as live instances come to outnumber them, each with its own pipe, which connectAudioThread
 * accepts. When a launched host ends, the one call that turns mHostGone from 0 to 1, in shutdown
 * or pluginHostDied, does the main part of the ending. Separate mutexes guard the child process,
 * the waiting server pipes and the awaited requests.
 */
#include "plugin/client/RemotePluginHostProxy.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/LockGuard.h"
#include "base/core/Log.h"
#include "base/core/NamedPipe.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/client/PluginAudioThreadProxy.h"
#include "plugin/client/RemotePluginAudioContextProxy.h"
#include "plugin/client/RemotePluginHostResponseThread.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/requests/ShutdownRequest.h"

using base::core::IOException;
using base::core::LockGuard;
using base::core::logError;
using base::core::logInfo;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Shared by all proxies of this process, so that two launches never build the same connection id.
std::atomic<int32_t> sLaunchNumber{0};
char const* const CHILD_ENDED = "Plugin host process exited before it connected";
// Read at the start of each accept: a new value applies to later waits in every proxy, not to one
// already running.
std::atomic<int32_t> sConnectTimeoutMs{RemotePluginHostProxy::CONNECT_TIMEOUT_MS};

// True once the child has ended (or is no child of ours any more); the child stays
// unreaped, so its process id cannot be given to another process meanwhile.
bool hasChildEnded(int32_t pid, bool wait)
{
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; si_pid
    // then stays 0 and does not match pid.
    siginfo_t info{};
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
    } while (result != 0 && errno == EINTR);
    return result != 0 || info.si_pid == pid;
}

// Closes a server pipe when the child ends or a time runs out before it is
// disarmed, which ends an accept waiting on that pipe.
class AcceptWatch {
public:
    // Starts watching at once, so the accept should follow directly: the timeout already runs. The
    // pipe is held by reference and must outlive the watch.
    AcceptWatch(base::core::NamedServerPipe& pipe, int32_t childPid, int32_t timeoutMs)
        : mEventFd(eventfd(0, EFD_CLOEXEC)), mThread([this, &pipe, childPid, timeoutMs] { watch(pipe, childPid, timeoutMs); })
    {
    }
    ~AcceptWatch() { disarm(); }

    void disarm()
    {
        // After the first call the thread is no longer joinable, so the calls from the success
        // path, the error path and the destructor can follow one another without closing the
        // descriptor twice.
        if (mThread.joinable()) {
            // An eventfd takes writes of exactly eight bytes; the value makes it readable, which
            // wakes the poll in watch.
            uint64_t const one = 1;
            ssize_t const written = write(mEventFd, &one, sizeof(one));
            (void)written;
            mThread.join();
            close(mEventFd);
        }
    }

    // Why the pipe was closed; empty when it was not.
    String const& getReason() const { return mReason; }

private:
    void watch(base::core::NamedServerPipe& pipe, int32_t childPid, int32_t timeoutMs)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Tested before the deadline, so a child that ended just as the time ran out is
            // reported as ended, not as slow. A process id of 0 or below leaves only the timeout.
            if (childPid > 0 && hasChildEnded(childPid, false)) {
                mReason = CHILD_ENDED;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                mReason = String(
                    StringBuilder("Plugin host process did not connect within ").append(timeoutMs).append(" ms"));
                break;
            }
            // The child's end has no descriptor to wait on here; a short poll keeps
            // the launch's reaction prompt.
            pollfd disarmed{mEventFd, POLLIN, 0};
            // Waits up to 5 ms for disarm. Returning here skips the close below and leaves the
            // reason empty, which is how the accepting thread knows that its connection stands.
            if (poll(&disarmed, 1, 5) > 0) {
                return;
            }
        }
        pipe.close();
    }

    int mEventFd;
    // Written by the watch thread without a lock; read it only after disarm, whose join makes the
    // write visible.
    String mReason;
    // Declared last because members are initialized in this order: the thread uses the descriptor
    // and the reason as soon as it starts.
    std::thread mThread;
};

} // namespace

// --- Creation and launch ------------------------------------------------------------------

RemotePluginHostProxy::RemotePluginHostProxy(PluginHostProxyExecutor* executor) : PluginHostProxy(executor) {}

RemotePluginHostProxy::~RemotePluginHostProxy()
{
    // The response thread was given a pointer to this object, so it has to finish before the
    // members go away.
    if (mResponseThread) {
        mResponseThread->join();
    }
}

void RemotePluginHostProxy::setConnectTimeout(int32_t milliseconds)
{
    sConnectTimeoutMs.store(milliseconds);
}

SmartPtr<RemotePluginHostProxy> RemotePluginHostProxy::create(PluginHostProxyExecutor* executor,
                                                              RemotePluginHostProxyManager* manager,
                                                              String const& hostProgramPath, String const& name,
                                                              int32_t sampleRate, int32_t blockSize, bool dpiAware)
{
    // Owned before the launch, so that an exception from launch also releases the half-built
    // proxy.
    SmartPtr<RemotePluginHostProxy> proxy(new RemotePluginHostProxy(executor));
    proxy->launch(manager, hostProgramPath, name, sampleRate, blockSize, dpiAware);
    return proxy;
}

void RemotePluginHostProxy::launch(RemotePluginHostProxyManager* manager, String const& hostProgramPath,
                                   String const& name, int32_t sampleRate, int32_t blockSize, bool dpiAware)
{
    mManager = manager;
    try {
        PluginAudioThreadContextManager* memory = PluginAudioThreadContextManager::getInstance();
        if (memory == nullptr) {
            throw IOException("There is no shared audio memory for the plug-in host");
        }
        mAudioThreadCount = memory->getAudioThreadCount();
        mAudioThreadReady.reset(new std::atomic<int32_t>[static_cast<std::size_t>(mAudioThreadCount)]);
        for (int32_t i = 0; i < mAudioThreadCount; ++i) {
            // 0 keeps audio contexts away from a worker; connectAudioThread sets 1 once its
            // streams exist.
            mAudioThreadReady[static_cast<std::size_t>(i)].store(0);
        }
        // Sized once for the largest number of workers. Adding one later fills a slot and does not
        // move the others, which audio threads index without a lock.
        mAudioThreadProxies.resize(static_cast<std::size_t>(mAudioThreadCount));
        {
            LockGuard guard(mChildMutex);
            mChildProcess = new base::core::ChildProcess();
        }
        // For example, the first launch from process 4321 gets "4321-1" and the next one "4321-2".
        // The pipe names are derived from this id, which the child receives as an argument.
        mConnectionId = String(
            StringBuilder().append(base::core::getProcessId()).append("-").append(sLaunchNumber.fetch_add(1) + 1));

        // Has to exist before the child starts, because the child connects to it by name.
        mMainServerPipe = base::core::NamedServerPipe::create(PluginHost::getMainName(mConnectionId), true, true);
        {
            LockGuard guard(mServerPipesMutex);
            mServerPipes.push_back(mMainServerPipe);
        }

        // The child reads these by position, so their order and number must match what the host
        // program expects.
        std::vector<String> arguments{hostProgramPath,
                                      "host",
                                      name,
                                      mConnectionId,
                                      String(StringBuilder().append(mAudioThreadCount)),
                                      String(StringBuilder().append(sampleRate)),
                                      String(StringBuilder().append(blockSize)),
                                      dpiAware ? "dpi-aware" : "not-dpi-aware",
                                      memory->getSharedMemory()->getName()};

        bool found = false;
        String const libraryPath = base::core::getEnvVar("HOSTRIG_LIBRARY_PATH", &found);
        base::core::Environment environment;
        if (found) {
            // The child gets a copy of this process's environment with the library path moved to
            // LD_LIBRARY_PATH, which the dynamic linker reads at program start; this process's own
            // variables stay unchanged.
            environment.addProcessEnvironment();
            environment.remove("HOSTRIG_LIBRARY_PATH");
            environment.set("LD_LIBRARY_PATH", libraryPath);
        }
        {
            LockGuard guard(mChildMutex);
            mChildProcess->launch(arguments, found ? &environment : nullptr);
        }

        SmartPtr<base::core::NamedPipe> pipe = acceptFromChild(*mMainServerPipe, sConnectTimeoutMs.load());
        mInputStream = pipe->getInputStream();
        mOutputStream = pipe->getOutputStream();

        // Started only after both streams are set, since it reads from the input stream and
        // replies may lead to new requests.
        mResponseThread = new RemotePluginHostResponseThread(this, mInputStream);
        mResponseThread->start();
        mIsLaunched = true;
        logInfo("Plug-in host process successfully initialized");
    } catch (base::core::Exception const& e) {
        // A launch that failed is reported by the exception alone; with no manager set, a later
        // death report does not reach it.
        mManager = nullptr;
        mHostGone.store(1);
        // Also removes the pipe files.
        closeServerPipes();
        killChild();
        // Must come before the message is built, because reaping is what stores mExitCode.
        reapChild(EXIT_TIMEOUT_MS);
        StringBuilder message("Error initializing plug-in host process: ");
        // Recognized by its text, so the message has to pass unchanged from the watch through
        // acceptFromChild. A child that ended with 3 yields "exited with code: 3 before it
        // connected".
        if (e.getMessage() == String(CHILD_ENDED)) {
            message.append("Plugin host process exited with code: ").append(mExitCode.load()).append(" before it connected");
        } else {
            message.append(e.getMessage());
        }
        throw IOException(String(message));
    }
}

SmartPtr<base::core::NamedPipe> RemotePluginHostProxy::acceptFromChild(base::core::NamedServerPipe& serverPipe,
                                                                      int32_t timeoutMs)
{
    int32_t pid;
    {
        LockGuard guard(mChildMutex);
        pid = mChildProcess ? mChildProcess->getProcessId() : -1;
    }
    // From here on, the end of the child or the timeout closes the server pipe and makes the
    // blocked accept fail.
    AcceptWatch watch(serverPipe, pid, timeoutMs);
    try {
        SmartPtr<base::core::NamedPipe> pipe = serverPipe.accept(nullptr);
        // Joins the watch first; only then is it settled whether it closed the pipe, and the
        // reason can be read.
        watch.disarm();
        if (!watch.getReason().isEmpty()) {
            // The watch closed the pipe as the connection came; the connection is gone.
            throw IOException(watch.getReason());
        }
        // Connected: no longer closed from other threads, whose close would race with
        // the thread that uses the connection's streams. Its owner closes it.
        LockGuard guard(mServerPipesMutex);
        std::erase(mServerPipes, SmartPtr<base::core::NamedServerPipe>(&serverPipe));
        return pipe;
    } catch (IOException const&) {
        watch.disarm();
        // The accept's own error only says that the pipe was closed; the watch's reason says why.
        // With no reason, the failure came from elsewhere and is passed on as it is.
        if (!watch.getReason().isEmpty()) {
            throw IOException(watch.getReason());
        }
        throw;
    }
}

// --- Requests -------------------------------------------------------------------------------

int32_t RemotePluginHostProxy::getProcessId()
{
    LockGuard guard(mChildMutex);
    return mChildProcess ? mChildProcess->getProcessId() : 0;
}

void RemotePluginHostProxy::destroyPluginInstance(int32_t instanceId)
{
    // Counterpart of the increment in prepareAudioThread; the count decides whether the next
    // instance gets a new remote audio thread.
    --mLivePluginInstanceCount;
    PluginHostProxy::destroyPluginInstance(instanceId);
}

void RemotePluginHostProxy::unloadPlugin(int32_t instanceId, SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    --mLivePluginInstanceCount;
    PluginHostProxy::unloadPlugin(instanceId, replyHandler);
}

void RemotePluginHostProxy::addRequestAwaitingReply(SmartPtr<PluginHostRequest> const& request,
                                                    SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    PluginHostProxy::addRequestAwaitingReply(request, replyHandler);
    LockGuard guard(mRequestsByIdMutex);
    // Number and map entry are made under one lock, and before the request is written, so that a
    // reply cannot arrive for an id that is still unknown.
    int32_t const requestId = mNextRequestId++;
    request->setRequestId(requestId);
    mRequestsById.try_emplace(requestId, AwaitedRequest{request, replyHandler, nullptr, {}});
    // Ties the worker just made by prepareAudioThread to this request, then resets the note so
    // that the next request does not inherit it. If worker 0 was made and this request gets id 7,
    // takeAudioThreadToConnect(7) returns 0 once and -1 after that.
    if (mAudioThreadOfNextAwaitedRequest >= 0) {
        mAudioThreadsToConnect[requestId] = mAudioThreadOfNextAwaitedRequest;
        mAudioThreadOfNextAwaitedRequest = -1;
    }
}

bool RemotePluginHostProxy::takeRequestById(int32_t requestId, AwaitedRequest& awaited)
{
    LockGuard guard(mRequestsByIdMutex);
    auto found = mRequestsById.find(requestId);
    if (found == mRequestsById.end()) {
        return false;
    }
    // Moved out and erased under the lock, so a second reply with the same id finds nothing. For
    // an unknown id, awaited is left untouched.
    awaited = std::move(found->second);
    mRequestsById.erase(found);
    return true;
}

void RemotePluginHostProxy::writeRequestBatch(base::core::OutputStream& out,
                                              std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    // The batch is a count followed by the requests, each as type id, request id if it expects a
    // reply, and body. There are no lengths, so the reader has to know from the type whether an id
    // follows and where the body ends.
    out.writeInt32(static_cast<int32_t>(requests.size()));
    for (SmartPtr<PluginHostRequest> const& request : requests) {
        out.writeInt32(request->getTypeId());
        if (request->expectsReply()) {
            out.writeInt32(request->getRequestId());
        }
        request->writeTo(out);
    }
}

void RemotePluginHostProxy::sendRequests(std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    try {
        if (!mOutputStream) {
            throw IOException("Attempting to send requst to plug-in host process with no output stream");
        }
        if (mHostGone.load() != 0) {
            for (SmartPtr<PluginHostRequest> const& request : requests) {
                // One request that is not a shutdown refuses the whole batch before a byte is
                // written. Shutdown requests must pass, because shutdown sets mHostGone before its
                // request is sent.
                if (dynamic_cast<ShutdownRequest*>(request.get()) == nullptr) {
                    throw IOException("Communication lost with plugin host process");
                }
            }
        }
        writeRequestBatch(*mOutputStream, requests);
        mOutputStream->flush();
    } catch (IOException const& e) {
        // The caller sees no exception; the failure reaches it through the awaited requests, which
        // the death report fails.
        pluginHostDied(String(StringBuilder("Error sending request to plug-in host: ").append(e.getMessage())), true);
    }
}

// --- Remote audio threads -------------------------------------------------------------------

int32_t RemotePluginHostProxy::prepareAudioThread(SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    int32_t const made = mAudioThreadProxyCount.load();
    // Holds the count before this instance. With one worker made, the first live instance (made 1,
    // live 0) needs no new one, while a second (made 1, live 1) does, as long as mAudioThreadCount
    // allows it.
    int32_t const live = mLivePluginInstanceCount++;
    // A new remote audio thread only once every one made so far has a live instance.
    if (made > live || made >= mAudioThreadCount) {
        return -1;
    }
    try {
        addAudioThreadProxy();
    } catch (IOException const& e) {
        String const message(
            StringBuilder("Could not create named pipe for new audio thread communication: ").append(e.getMessage()));
        logError(message);
        if (replyHandler) {
            replyHandler->onError(message);
        }
        pluginHostDied(message, true);
        return FAILED;
    }
    // Picked up by the next call of addRequestAwaitingReply, so the request that needs this worker
    // has to be the next awaited one.
    mAudioThreadOfNextAwaitedRequest = made;
    return made;
}

int32_t RemotePluginHostProxy::addAudioThreadProxy()
{
    int32_t const index = mAudioThreadProxyCount.load();
    logInfo(String(StringBuilder("Creating plugin audio thread proxy ").append(index)));
    SmartPtr<base::core::NamedServerPipe> serverPipe =
        base::core::NamedServerPipe::create(PluginHost::getWorkerName(mConnectionId, index), true, true);
    {
        LockGuard guard(mServerPipesMutex);
        // Listed so that closeServerPipes can end a wait for this worker; acceptFromChild removes
        // it once connected.
        mServerPipes.push_back(serverPipe);
    }
    mAudioThreadProxies[static_cast<std::size_t>(index)] = new PluginAudioThreadProxy(serverPipe, index);
    // Raised only after the slot is filled, so a thread that reads the count finds a proxy behind
    // every index below it.
    mAudioThreadProxyCount.store(index + 1);
    return index;
}

int32_t RemotePluginHostProxy::takeAudioThreadToConnect(int32_t requestId)
{
    LockGuard guard(mRequestsByIdMutex);
    auto found = mAudioThreadsToConnect.find(requestId);
    if (found == mAudioThreadsToConnect.end()) {
        return -1;
    }
    int32_t const index = found->second;
    mAudioThreadsToConnect.erase(found);
    return index;
}

void RemotePluginHostProxy::connectAudioThread(int32_t index)
{
    // Accepts the -1 of takeAudioThreadToConnect, which means that the request brought no new
    // worker.
    if (index < 0 || index >= mAudioThreadProxyCount.load()) {
        return;
    }
    PluginAudioThreadProxy& thread = *mAudioThreadProxies[static_cast<std::size_t>(index)];
    SmartPtr<base::core::NamedPipe> pipe = acceptFromChild(*thread.mServerPipe, sConnectTimeoutMs.load());
    thread.mInputStream = pipe->getInputStream();
    thread.mOutputStream = pipe->getOutputStream();
    // Comes last: from this store on, an audio thread may claim the worker and use both streams at
    // once.
    mAudioThreadReady[static_cast<std::size_t>(index)].store(1);
}

SmartPtr<PluginAudioContext> RemotePluginHostProxy::createAudioContext(int32_t instanceId, PluginIOState& state,
                                                                       int32_t blockSize)
{
    return SmartPtr<PluginAudioContext>(new RemotePluginAudioContextProxy(this, instanceId, state, blockSize));
}

// --- Ending --------------------------------------------------------------------------------

// The server pipes still waiting for their connection: closing ends the wait.
void RemotePluginHostProxy::closeServerPipes()
{
    LockGuard guard(mServerPipesMutex);
    // Closed pipes stay in the list, so a later call closes them again.
    for (SmartPtr<base::core::NamedServerPipe> const& pipe : mServerPipes) {
        pipe->close();
    }
}

void RemotePluginHostProxy::killChild()
{
    // Under the lock of the reap: a reaped child's process id may belong to another
    // process already.
    LockGuard guard(mChildMutex);
    if (mChildProcess && mChildProcess->getProcessId() > 0) {
        mChildProcess->kill();
    }
}

int32_t RemotePluginHostProxy::getExitCode(int32_t waitStatus)
{
    if (waitStatus == -1) {
        return -1;
    }
    if (WIFSIGNALED(waitStatus)) {
        // A child killed by signal 9 gives 137, following the shell's convention; one that exits
        // with 3 gives 3. A wait status of -1 is passed on as -1.
        return 128 + WTERMSIG(waitStatus);
    }
    return WEXITSTATUS(waitStatus);
}

void RemotePluginHostProxy::reapChild(int32_t timeoutMs)
{
    int32_t pid;
    {
        LockGuard guard(mChildMutex);
        if (!mChildProcess) {
            return;
        }
        pid = mChildProcess->getProcessId();
    }
    if (pid <= 0 && mExitCode.load() == -1) {
        return; // never started
    }
    if (pid > 0) {
        // Waited for without the lock, so that a kill from another thread is never
        // held up by the wait.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Only observes the end and leaves the child unreaped, so killChild can still use the
        // process id without hitting another process.
        while (!hasChildEnded(pid, false)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                logError("Plugin host process did not exit in time; killing it");
                killChild();
                // Blocks until the kill has taken effect, so that the wait below, which holds the
                // lock, finds an ended child.
                hasChildEnded(pid, true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int32_t status;
    {
        LockGuard guard(mChildMutex);
        status = mChildProcess->waitForExit();
    }
    int32_t const exitCode = getExitCode(status);
    mExitCode.store(exitCode);
    logInfo(String(StringBuilder("Plugin host process exited with code: ").append(exitCode)));
}

void RemotePluginHostProxy::shutdown()
{
    // Deferred requests leave first: once the host is marked gone they would be
    // refused, and the refusal would close the pipes before the shutdown request.
    if (mHostGone.load() == 0) {
        flushPendingRequests();
    }
    int32_t expected = 0;
    // Only the caller that wins this exchange sends the shutdown and closes the pipes. Later
    // callers, and a shutdown after a reported death, just wait for the child and the response
    // thread.
    bool const first = mHostGone.compare_exchange_strong(expected, 1);
    if (first) {
        logInfo("Sending a shutdown request to the plugin host");
        for (int32_t i = 0; i < mAudioThreadProxyCount.load(); ++i) {
            PluginAudioThreadProxy& thread = *mAudioThreadProxies[static_cast<std::size_t>(i)];
            // Workers that were made but not yet connected have no output stream and are only
            // released.
            if (thread.mServerPipe && thread.mOutputStream) {
                try {
                    thread.mOutputStream->writeByte(4);
                    thread.mOutputStream->flush();
                    thread.mOutputStream->close();
                } catch (IOException const& e) {
                    // Logged and passed over, so that one broken worker pipe does not keep the
                    // others and the host itself from being told to stop.
                    logError(String(
                        StringBuilder("Error shutting down the output pipe for remote audio thread: ").append(e.getMessage())));
                }
            }
            thread.mServerPipe = nullptr;
            thread.mInputStream = nullptr;
            thread.mOutputStream = nullptr;
        }
        PluginHostProxy::shutdown();
    }
    logInfo("Waiting for plugin host process to exit");
    // The pipes close only after the child has ended, so that it can still write the
    // responses of the requests before the shutdown and end with 0.
    reapChild(EXIT_TIMEOUT_MS);
    if (first) {
        closeServerPipes();
        // The child has ended: the main connection is closed with the writers held off.
        LockGuard guard(getSendMutex());
        // Closed explicitly, since the main pipe left mServerPipes when it connected and
        // closeServerPipes no longer reaches it.
        mMainServerPipe->close();
    }
    // Also after a death that the response thread reported: once shutdown returns, the
    // thread holds no reference, so the caller's release is the last one.
    if (mResponseThread && !mResponseThread->isThisThreadActive()) {
        mResponseThread->join();
    }
}

void RemotePluginHostProxy::releaseProxy()
{
    // A failed launch has already killed and reaped its child, so there is nothing to shut down.
    if (mIsLaunched) {
        shutdown();
    }
}

void RemotePluginHostProxy::pluginHostDied(String const& reason, bool killHost)
{
    // Keeps the proxy alive through this call and, by the copies in the lambdas, until the posted
    // work has run.
    SmartPtr<RemotePluginHostProxy> self(this);
    logError(reason);
    // Done on every report, first or not, so that a thread blocked in an accept wakes up.
    closeServerPipes();
    int32_t expected = 0;
    // Several threads may notice the same death; the first one here runs the full handling and the
    // others only fail requests that came in afterwards.
    if (mHostGone.compare_exchange_strong(expected, 1)) {
        if (isOnExecutorThread()) {
            pluginHostDied(reason);
        } else {
            // The handling belongs on the executor thread: called there it runs at once, from
            // elsewhere it is queued, and this method may return before it has run.
            runOnExecutor([self, reason] { self->pluginHostDied(reason); });
        }
        if (killHost) {
            logInfo("Killing pluginhost process");
            killChild();
        }
        return;
    }
    // Gone before: what was sent or refused since then will never be answered.
    auto failLater = [self, reason] {
        self->failAwaitedRequests(String(StringBuilder("Plugin host died: ").append(reason)));
        LockGuard guard(self->mRequestsByIdMutex);
        self->mRequestsById.clear();
    };
    if (isOnExecutorThread()) {
        failLater();
    } else {
        runOnExecutor(failLater);
    }
}

void RemotePluginHostProxy::pluginHostDied(String const& reason)
{
    PluginHostProxy::pluginHostDied(reason);
    std::unordered_map<int32_t, AwaitedRequest> requests; // released after the lock
    {
        LockGuard guard(mRequestsByIdMutex);
        // Emptied by a swap, so that requests and reply handlers are destroyed without the mutex
        // held, and one that calls back into the proxy cannot block on it.
        requests.swap(mRequestsById);
        mAudioThreadsToConnect.clear();
    }
    // Told last, when the awaited requests are already gone from the maps; null after a failed
    // launch.
    if (mManager != nullptr) {
        mManager->onPluginHostDied(*this, reason);
    }
}
