#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/messages/requests/PluginProjectLocationElement.h"

class ContextMenuInfo;
class PluginAudioContext;
class PluginHost;
class PluginHostNotificationListener;
class PluginHostProxyHandler;
class PluginHostReply;
class PluginHostRequest;
class PluginHostResponse;
class PluginIOState;

// What a client attaches to a request that expects a reply. Exactly one of the three
// is called for such a request, on the client's executor thread.
class PluginHostAsyncReplyHandler : public base::core::Object {
public:
    // The request's instance is being destroyed: no reply will come.
    virtual void onCancelled() = 0;
    // Null when the request was completed without a reply (a liveness check that any
    // response batch answers).
    virtual void onReply(PluginHostReply* reply) = 0;
    virtual void onError(base::core::String const& message) = 0;
};

// The embedding application's thread on which every reply and notification is
// handled.
class PluginHostProxyExecutor {
public:
    virtual ~PluginHostProxyExecutor() = default;
    virtual bool isExecutorThread() = 0;
    // Makes the closure run on the executor's thread.
    virtual void execute(std::function<void()>&& closure) = 0;
};

// The client end of a connection to a plug-in host: builds requests, sends them in
// batches, matches replies to their requests and hands notifications to the listener
// of their instance. Subclasses decide how a batch travels and where the host runs.
//
// Delivery: destroy, unload and shutdown leave at once in a batch of their own; ping
// and debug actions (and instance creation) leave with the requests deferred before
// them; every other request is deferred until one of those is sent.
//
// Threads: requests are built on the client's thread. Responses arrive on the host's
// thread (the response thread of a child host, the main thread of an in-process one)
// and are handled on the executor's thread, or at once on the arriving thread when
// the proxy has no executor. The lists are locked either way, and no handler or
// listener is called with a lock held.
class PluginHostProxy : public base::core::Object {
public:
    // Fills the message registries on first use. The executor is not owned; null means
    // responses are handled on the thread that delivers them.
    explicit PluginHostProxy(PluginHostProxyExecutor* executor);
    ~PluginHostProxy() override;

    // Defers the deletion through releaseProxy; see retainUnlessReleased.
    void doDeleteObject() final;

    // The virtual operations keep the order below: it is the class's slot layout, and
    // subclasses replace single ones.
    virtual int32_t getProcessId() = 0;
    virtual bool isInProcess() = 0;

    // The requests of this connection, one builder per kind, each delivered as the
    // class comment says.

    // Returns the new instance's id (from 1 upward), or -1 when the request could not
    // be built (the reply handler has been told). The listener receives the
    // instance's notifications from its creation reply on.
    virtual int32_t createPluginInstance(int32_t formatId, base::core::String const& pluginLocation,
                                         base::core::String const& pluginId, base::core::String const& presetName,
                                         base::core::String const& undoHistoryFilePath, uint32_t undoStateId,
                                         bool isUndoStateMoreRecentThanSavedState, int32_t sampleRate,
                                         int32_t maxBlockSize, bool realtime, int32_t adapterValue,
                                         base::core::String const& adapterText1, base::core::String const& adapterText2,
                                         base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler,
                                         PluginHostNotificationListener* listener);
    virtual void destroyPluginInstance(int32_t instanceId);
    virtual void unloadPlugin(int32_t instanceId, base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void setRealtime(bool isRealtime, base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void setPluginRealtime(int32_t instanceId, bool realtime);
    // The editor. A size goes out only when both sides lie in 10 to 16000; otherwise
    // the host is told it does not know the size. The position is passed on as given.
    virtual void openGUI(int32_t instanceId, int64_t parentWindowHandle, base::core::String const& windowTitle,
                         bool isWindowPositionKnown, int32_t x, int32_t y, bool isWindowSizeKnown, int32_t width,
                         int32_t height, double displayScalingFactor, int32_t displayX, int32_t displayY,
                         int32_t displayWidth, int32_t displayHeight);
    virtual void showGUI(int32_t instanceId);
    virtual void hideGUI(int32_t instanceId);
    virtual void setWindowTitle(int32_t instanceId, base::core::String const& title);
    virtual void closeGUI(int32_t instanceId);
    // What the workstation shows of a parameter, for a plug-in that displays it.
    virtual void setParameterMappingIndication(int32_t instanceId, uint32_t paramId, bool isMapped, uint8_t red,
                                               uint8_t green, uint8_t blue, base::core::String const& label,
                                               base::core::String const& description);
    virtual void setParameterAutomationIndication(int32_t instanceId, uint32_t paramId, int32_t automationState,
                                                  uint8_t red, uint8_t green, uint8_t blue);
    virtual void parameterIsModulated(int32_t instanceId, uint32_t paramId, double value);
    virtual void parameterIsNoLongerModulated(int32_t instanceId, uint32_t paramId);
    // The audio context through which the client's audio threads drive an instance.
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(int32_t instanceId, PluginIOState& state,
                                                                        int32_t blockSize) = 0;
    virtual void setAudioInputBusActiveState(int32_t instanceId, int32_t audioInputBusIndex, bool activeState);
    virtual void activateAppGUI();
    virtual void deactivateAppGUI();
    virtual void loadPreset(int32_t instanceId, base::core::String const& presetPath,
                            base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void savePreset(int32_t instanceId, base::core::String const& presetPath,
                            base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void setCurrentProgram(int32_t instanceId, int32_t programIndex);
    // A normalized value of exactly -1.0 asks for the text of the current value.
    virtual void computeParameterTextFromNormalizedValue(
        int32_t instanceId, uint32_t paramId, double normalizedValue,
        base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void computeParameterNormalizedValueFromText(
        int32_t instanceId, uint32_t paramId, base::core::String const& value,
        base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    // A failure to send is dropped: the host may be gone already.
    virtual void shutdown();
    virtual void readyToRestartProcessing(int32_t instanceId,
                                          base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void ping(base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void checkIsResponding(base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    virtual void setChannelName(int32_t instanceId, base::core::String const& value);
    virtual void setChannelId(int32_t instanceId, base::core::String const& value);
    virtual void setIsChannelSelected(int32_t instanceId, bool value);
    virtual void setIsChannelVisible(int32_t instanceId, bool value);
    virtual void setIsCursorChannel(int32_t instanceId, bool value);
    virtual void setChannelIndex(int32_t instanceId, int32_t value);
    virtual void setChannelColor(int32_t instanceId, int32_t value);
    virtual void setChannelPurpose(int32_t instanceId, int32_t value);
    virtual void updateHardwareChannelMapping(int32_t instanceId, int32_t inputLeft, int32_t inputRight);
    // The answer to a host thread that waits for a parameter menu. The menu is shared
    // with the request, not copied. An in-process host gets it at once; a child host
    // with the next batch.
    virtual void createdContextMenu(int32_t instanceId, base::core::SmartPtr<ContextMenuInfo> const& menu);
    virtual void invokeDebugAction(int32_t instanceId, base::core::String const& debugActionName);
    virtual void setIsComputerKeyboardNoteInputEnabled(bool enabled);
    virtual void restorePluginUndoState(int32_t instanceId, int32_t undoStateId,
                                        base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    // The workstation's undo context, for a plug-in that asked for it.
    virtual void setUndoName(int32_t instanceId, base::core::String const& value);
    virtual void setCanUndo(int32_t instanceId, bool value);
    virtual void setRedoName(int32_t instanceId, base::core::String const& value);
    virtual void setCanRedo(int32_t instanceId, bool value);
    // A gesture on a parameter in the workstation, and the changes made within it;
    // they are edits of the instance's undo history.
    virtual void beginTouchParameterFromApplication(int32_t instanceId, uint32_t paramId);
    virtual void parameterAdjustedFromApplication(int32_t instanceId, uint32_t paramId, double newValue,
                                                  double oldValue);
    virtual void endTouchParameterFromApplication(int32_t instanceId, uint32_t paramId);
    // Takes the elements: the caller's list is left empty.
    virtual void setPluginProjectLocation(int32_t instanceId, std::vector<PluginProjectLocationElement>& elements);
    virtual void miniCurveDisplayFetchData(int32_t instanceId);
    virtual void miniCurveDisplayIsObserved(int32_t instanceId, bool observed);

protected:
    virtual void addRequestAwaitingReply(base::core::SmartPtr<PluginHostRequest> const& request,
                                         base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    // Writes one batch; the list is in build order.
    virtual void sendRequests(std::vector<base::core::SmartPtr<PluginHostRequest>> const& requests) = 0;

public:
    // The in-process host, or null.
    virtual PluginHost* getLocalPluginHost() = 0;

protected:
    // The host is gone: every awaited request fails with "Plugin host died: " and the
    // reason, and the listeners are forgotten. Executor's thread.
    virtual void pluginHostDied(base::core::String const& reason);

public:
    // Value returned by prepareAudioThread when the instance cannot be created.
    static constexpr int32_t FAILED = -2;

    // The single way out for every request: records what awaits a reply, then writes
    // the request now or defers it.
    void sendRequest(base::core::SmartPtr<PluginHostRequest> const& request,
                     base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler);
    // Writes the deferred requests now, as one batch.
    void flushPendingRequests();
    // Writes the deferred requests of every proxy that has some.
    static void flushAllDeferredRequests();

    // Cancels the awaited requests of an instance and forgets its listener. Requests
    // not yet written stay and leave with the next batch.
    void removePendingRequestsFor(int32_t instanceId);
    // Routes the notifications of an instance to a listener; holds a reference on the
    // listener's object until the instance's requests are removed or the host dies.
    void registerNotificationListener(int32_t instanceId, PluginHostNotificationListener* listener);

    // One response batch from the host. Any thread.
    void processResponses(std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses);
    bool isOnExecutorThread();

    // How many requests still wait for a reply (tests and diagnostics).
    std::size_t getAwaitedRequestCount();
    std::size_t getPendingRequestCount();

protected:
    struct AwaitedRequest {
        base::core::SmartPtr<PluginHostRequest> request;
        base::core::SmartPtr<PluginHostAsyncReplyHandler> replyHandler; // may be null
        // A creation request's listener, registered with its reply; kept alive meanwhile.
        PluginHostNotificationListener* listener = nullptr;
        base::core::SmartPtr<base::core::Object> listenerObject;
    };

    // The audio-thread index of a new instance, -1 for none, FAILED when the instance
    // cannot be created (the reply handler has been told). Counts the new instance.
    virtual int32_t prepareAudioThread(base::core::SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
    {
        return -1;
    }

    // Fails every awaited request with this text; no lock held during the calls.
    void failAwaitedRequests(base::core::String const& message);
    // Runs the closure on the executor's thread, or at once without an executor.
    void runOnExecutor(std::function<void()>&& closure);

    // For threads that hold only a plain pointer to the proxy and may run while its
    // last reference goes: a reference, or null once the release has begun. The
    // plain pointer must stay valid until the subclass's releaseProxy has returned.
    base::core::SmartPtr<PluginHostProxy> retainUnlessReleased();
    // Runs once when the last reference has gone, before the deletion, on the thread
    // that released it; the proxy may still be referenced temporarily here.
    virtual void releaseProxy() {}

    // Held while requests are written, so that nothing closes the writer's stream
    // under it.
    base::core::RecursiveMutex& getSendMutex() { return mSendMutex; }

    // Set by an in-process proxy: every request it builds answers through it.
    base::core::SmartPtr<PluginHostProxyHandler> mHandler;

private:
    void handleResponses(std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses);
    template <class Request, class Value>
    void sendValue(int32_t instanceId, Value const& value);
    void handleResponse(PluginHostReply* reply);
    void completeCancelledRequests();
    void unregisterForDeferredFlush();
    // Builds a request of the class with this proxy's handler.
    template <class Request>
    base::core::SmartPtr<Request> build();
    // The same, addressed to an instance.
    template <class Request>
    base::core::SmartPtr<Request> buildFor(int32_t instanceId);
    // The same, about one parameter of the instance.
    template <class Request>
    base::core::SmartPtr<Request> buildForParameter(int32_t instanceId, uint32_t paramId);

    PluginHostProxyExecutor* const mExecutor;
    int32_t mNextPluginInstanceId = 1; // the id of the next created instance

    // Guards the requests not yet written and the order of the batches.
    base::core::RecursiveMutex mSendMutex;
    std::vector<base::core::SmartPtr<PluginHostRequest>> mPendingRequests;
    bool mIsRegisteredForDeferredFlush = false;

    // Guards the awaited requests and the listeners.
    base::core::Mutex mMutex;
    std::vector<AwaitedRequest> mRequestsAwaitingReply; // in the order they were sent
    PluginHostNotificationListener* mListenerOfNextAwaitedRequest = nullptr; // client's thread
    std::vector<base::core::SmartPtr<PluginHostRequest>> mCheckIsRespondingRequests;
    struct ListenerEntry {
        PluginHostNotificationListener* listener;
        base::core::SmartPtr<base::core::Object> object; // keeps the listener alive
    };
    std::unordered_map<int32_t, ListenerEntry> mNotificationListeners;

    base::core::Mutex mLifeMutex;
    bool mReleased = false; // the last reference went; set under mLifeMutex

    // Proxies with deferred requests; plain pointers, so that the list keeps no proxy
    // alive. A proxy leaves it before it is deleted.
    static base::core::Mutex sDeferredMutex;
    static std::vector<PluginHostProxy*> sProxiesWithDeferredRequests;

};
