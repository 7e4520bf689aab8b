#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/core/ChildProcess.h"
#include "base/core/InputStream.h"
#include "base/core/Mutex.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/client/PluginHostProxy.h"

class PluginAudioThreadProxy;
class RemotePluginHostProxy;
class RemotePluginHostResponseThread;

// Told when a child host dies.
class RemotePluginHostProxyManager : public base::core::Object {
public:
    virtual void onPluginHostDied(RemotePluginHostProxy& proxy, base::core::String const& reason) = 0;
};

// The client of a plug-in host that runs as a child copy of this program ("host"
// action): creates the main pipe pair and one worker pipe pair per remote audio
// thread, writes request batches on the main pipe (its response thread reads the
// answers) and ends the child in order, or kills it when the connection fails.
//
// Lifetime: the child lives as long as the proxy. Releasing the last reference shuts
// the child down, also when that happens on the response thread.
//
// Threads: requests on the client's thread; the response thread reads; the client's
// audio threads drive the worker pipes through RemotePluginAudioContextProxy;
// pluginHostDied(reason, killHost) may come from any of them.
class RemotePluginHostProxy : public PluginHostProxy {
public:
    // A connection that does not come within this time fails the launch.
    static constexpr int32_t CONNECT_TIMEOUT_MS = 30000;
    // How long a shut-down child may take to end before it is killed.
    static constexpr int32_t EXIT_TIMEOUT_MS = 20000;

    // Makes and launches the proxy; the launch's failure passes on as an IOException
    // "Error initializing plug-in host process: " and the cause, with the child
    // killed and reaped and its pipe files removed.
    static base::core::SmartPtr<RemotePluginHostProxy> create(PluginHostProxyExecutor* executor,
                                                              RemotePluginHostProxyManager* manager,
                                                              base::core::String const& hostProgramPath,
                                                              base::core::String const& name, int32_t sampleRate,
                                                              int32_t blockSize, bool dpiAware);

    ~RemotePluginHostProxy() override;

    // The child's process id; -1 before it started and after it was reaped.
    int32_t getProcessId() override;
    bool isInProcess() override { return false; }
    void destroyPluginInstance(int32_t instanceId) override;
    void unloadPlugin(int32_t instanceId, base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler) override;
    base::core::SmartPtr<PluginAudioContext> createAudioContext(int32_t instanceId, PluginIOState& state,
                                                                int32_t blockSize) override;
    PluginHost* getLocalPluginHost() override { return nullptr; }
    // Sends what was deferred, tells the audio threads and then the host to end, waits
    // for the child, logs its exit code and waits for the response thread to end.
    // Safe to call more than once.
    void shutdown() override;

    // The connection failed: ends the waits for connections, fails the awaited
    // requests on the executor's thread, tells the manager and kills the child, once;
    // the dead child's pipes then fail their readers. Later calls
    // (a request refused because the host is gone) fail the requests awaited by
    // then. Any thread.
    void pluginHostDied(base::core::String const& reason, bool killHost);

    base::core::String const& getConnectionId() const { return mConnectionId; }
    int32_t getAudioThreadCount() const { return mAudioThreadCount; }
    bool isHostGone() const { return mHostGone.load() != 0; }
    // The exit code of the reaped child: its exit status, 128 + the signal that ended
    // it, or -1 while it has not been reaped.
    int32_t getExitCode() const { return mExitCode.load(); }

    // One request batch as the host reads it: count, then type id, the request id of
    // a request that expects a reply, and the fields. Does not flush.
    static void writeRequestBatch(base::core::OutputStream& out,
                                  std::vector<base::core::SmartPtr<PluginHostRequest>> const& requests);
    // The exit code of a raw wait status.
    static int32_t getExitCode(int32_t waitStatus);
    // For tests: the connection timeout of later launches.
    static void setConnectTimeout(int32_t milliseconds);

protected:
    void sendRequests(std::vector<base::core::SmartPtr<PluginHostRequest>> const& requests) override;
    void addRequestAwaitingReply(base::core::SmartPtr<PluginHostRequest> const& request,
                                 base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler) override;
    void pluginHostDied(base::core::String const& reason) override;
    // Shuts a launched child down.
    void releaseProxy() override;

private:
    friend class RemotePluginHostResponseThread;
    friend class RemotePluginAudioContextProxy;
    friend class RemotePluginHostProxyTestAccess;

    explicit RemotePluginHostProxy(PluginHostProxyExecutor* executor);

    void launch(RemotePluginHostProxyManager* manager, base::core::String const& hostProgramPath,
                base::core::String const& name, int32_t sampleRate, int32_t blockSize, bool dpiAware);
    // Accepts the connection of a server pipe unless the child ends first or the time
    // runs out; both close the server pipe and fail with an IOException.
    base::core::SmartPtr<base::core::NamedPipe> acceptFromChild(base::core::NamedServerPipe& serverPipe,
                                                               int32_t timeoutMs);
    // What instance creation does before it builds its request: counts the new
    // instance and picks its audio-thread index, -1 when it gets no remote audio
    // thread of its own. For a new index it makes the thread's worker pipe; the next
    // request that expects a reply (the creation request) connects it with its reply.
    // When the pipe cannot be made, the reply handler and the host's death are told
    // and FAILED is returned.
    int32_t prepareAudioThread(base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler) override;
    // Makes the worker server pipe and the proxy of the next remote audio thread.
    int32_t addAudioThreadProxy();
    // The remote audio thread that the reply to this request makes usable, or -1.
    int32_t takeAudioThreadToConnect(int32_t requestId);
    // The response thread: accepts the host's connection of a remote audio thread.
    void connectAudioThread(int32_t index);
    void closeServerPipes();
    // Waits for the child to end (killing it after the time), reaps it and logs its
    // exit code.
    void reapChild(int32_t timeoutMs);
    void killChild();
    // Takes the awaited request of a reply out of the id table; null when not awaited.
    bool takeRequestById(int32_t requestId, AwaitedRequest& awaited);

    RemotePluginHostProxyManager* mManager = nullptr; // told of the host's death; not owned
    int32_t mAudioThreadCount = 0;
    // One per remote audio thread: 1 while connected and free, 0 otherwise.
    std::unique_ptr<std::atomic<int32_t>[]> mAudioThreadReady;
    base::core::Mutex mChildMutex; // guards the child object: no kill after the reap
    base::core::SmartPtr<base::core::ChildProcess> mChildProcess;
    std::atomic<int32_t> mExitCode{-1};
    // 1 once shutdown or a connection failure has begun; changed only from 0 to 1.
    std::atomic<int32_t> mHostGone{0};
    bool mIsLaunched = false;
    base::core::SmartPtr<base::core::NamedServerPipe> mMainServerPipe;
    base::core::Mutex mServerPipesMutex;
    // Those still waiting for their connection; a connected one is closed by its owner.
    std::vector<base::core::SmartPtr<base::core::NamedServerPipe>> mServerPipes;
    std::vector<base::core::SmartPtr<PluginAudioThreadProxy>> mAudioThreadProxies;
    std::atomic<int32_t> mAudioThreadProxyCount{0};
    base::core::String mConnectionId;
    base::core::SmartPtr<base::core::InputStream> mInputStream;
    base::core::SmartPtr<base::core::OutputStream> mOutputStream;
    int32_t mNextRequestId = 1;
    base::core::SmartPtr<RemotePluginHostResponseThread> mResponseThread;
    base::core::Mutex mRequestsByIdMutex;
    std::unordered_map<int32_t, AwaitedRequest> mRequestsById;
    // Request ids whose reply comes after the host connected that remote audio thread.
    std::unordered_map<int32_t, int32_t> mAudioThreadsToConnect;
    int32_t mAudioThreadOfNextAwaitedRequest = -1; // client's thread

    int32_t mLivePluginInstanceCount = 0;
};
