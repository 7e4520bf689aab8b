#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <xcb/xcb.h>

#include "base/core/BoundedConcurrentQueue.h"
#include "base/core/Epoll.h"
#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/host/LockedSharedPtr.h"
#include "plugin/host/PluginHostAction.h"
#include "plugin/host/PluginObjectRegistry.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginInstanceArgs.h"
#include "plugin/plugins/PluginKeeper.h"
#include "plugin/window/PluginWindowDisplay.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace base::core {
class ThreadPool;
}

class Plugin;
class PluginAudioContext;
class PluginHostProxyHandler;
class PluginHostRequest;
class XcbPluginWindow;

// The one central object of the plug-in host process. Everything that touches a
// plug-in outside the audio threads happens on the main thread, the thread that
// created the host and runs its main loop: one epoll wait over the X connection, the
// action eventfd, a 40 ms timer and the descriptors that plug-ins register. Every
// piece of work runs inside a host event; at the end of each, the work queued for
// the end of the event runs and the queued responses leave as one batch.
//
// Main thread only, except: postAction, postToMainThread, runOnMainThread,
// handleRequests, requestShutdown, getInstance, isMainThread, getPluginInstance and
// the event-loop registration under mEventLoopMutex.
class PluginHost : public base::core::Object, public PluginKeeper, public PluginWindowDisplay {
public:
    static constexpr uint32_t ACTION_QUEUE_CAPACITY = 16384;
    static constexpr int32_t TIMER_INTERVAL_MS = 40;
    // A scheduled library is unloaded by the first tick at least this much later.
    static constexpr uint64_t UNLOAD_DELAY_MS = 3001;

    // Builds the host and its platform layer; throws base::core::IOException when
    // there is no usable display.
    static base::core::SmartPtr<PluginHost> create();
    static PluginHost* getInstance() { return sInstance.load(); }

    ~PluginHost() override;
    void doDeleteObject() override;

    bool isMainThread() const final { return pthread_equal(pthread_self(), mMainThread) != 0; }
    bool isProcessingEventOnMainThread() const { return isMainThread() && mEventDepth >= 1; }

    // Host events.
    int32_t beginEvent();
    void endEvent();
    void runAtEndOfEvent(std::function<void()>&& runnable);
    void runRunnablesAtEndOfEvent();

    // Actions and main-thread work.
    void runAction(base::core::SmartPtr<PluginHostAction> const& action);
    void postAction(base::core::SmartPtr<PluginHostAction> const& action);
    void postToMainThread(std::function<void()>&& function);
    void runOnMainThread(std::function<void()>&& function);
    // Runs the actions queued so far, outside the loop (tests drive the host this way).
    void runPendingActions();

    // Requests.
    void handleRequests(std::vector<base::core::SmartPtr<PluginHostRequest>> const& requests);
    // Runs one request; what its work throws becomes its error (see failRequest).
    void runRequest(PluginHostRequest& request);

    // Shutdown, thread pool, names.
    void requestShutdown();
    void setRealtime(bool realtime);
    base::core::ThreadPool* getThreadPool() const { return mThreadPool.load().get(); }
    // Any thread: a counted reference that keeps the pool alive while setRealtime
    // replaces it (a plug-in's parallel run holds one for the run).
    std::shared_ptr<base::core::ThreadPool> getThreadPoolReference() const { return mThreadPool.load(); }
    // Installs a pool sized by the caller (tests); setRealtime replaces it again.
    void setThreadPool(std::shared_ptr<base::core::ThreadPool> pool) { mThreadPool.store(std::move(pool)); }
    static base::core::String getMainName(base::core::String const& connectionName);
    static base::core::String getWorkerName(base::core::String const& connectionName, int32_t index);

    // Plug-in libraries and instances.
    Plugin* getPlugin(int32_t formatId, base::core::String const& path);
    base::core::SmartPtr<PluginInstance> createPluginInstance(PluginInstanceArgs const& args);
    void destroyPluginInstance(PluginInstance& instance);
    // Any thread (the audio threads look instances up without a lock).
    PluginInstance* getPluginInstance(int32_t instanceId) const { return mPluginInstances.get(instanceId); }
    // Audio threads: the instance of an id with a reference to it and to its audio
    // context, taken while the main thread cannot free either; null when the id names
    // no live instance (the context is then left empty). No allocation.
    base::core::SmartPtr<PluginInstance> acquirePluginInstanceForAudioThread(
        int32_t instanceId, base::core::SmartPtr<PluginAudioContext>& context) const;
    // Main thread, after an instance or an audio context was unpublished: returns once
    // no audio thread is between looking it up and taking its references.
    void waitForAudioThreadLookups() const;
    void scheduleUnload(Plugin* plugin) final;
    void unloadPendingPlugins();
    void onTimer();

    // Platform layer and main loop.
    void run();
    void platformShutdown();
    base::core::Epoll& getEventLoop() { return mEventLoop; }
    base::core::RecursiveMutex& getEventLoopMutex() { return mEventLoopMutex; }
    // The instance whose editor window owns the X window, or null.
    PluginInstance* findPluginWindow(uint32_t window) const;
    XcbPluginWindow* findEditorWindow(uint32_t window) const;
    // Key forwarding, for the host's own routing and the editor windows' (see
    // PluginWindowDisplay).
    void forwardKeyPress(uint32_t target, xcb_key_press_event_t const& event) override;
    void forwardKeyRelease(uint32_t target, xcb_key_release_event_t const& event) override;
    void sendKeyEvent(uint32_t target, xcb_key_press_event_t const& event) override;
    static uint32_t internAtom(xcb_connection_t* connection, char const* name);

    // Accessors.
    PluginHostProxyHandler* getHandler() const { return mHandler.load(); }
    void setHandler(PluginHostProxyHandler* handler) { mHandler.store(handler); }
    bool isTracing() const { return mTrace.load(); }
    void setTrace(bool trace) { mTrace.store(trace); }
    bool isQuitting() const { return mQuit.load(); }
    // Any thread; the loop sees it at the next wake-up (at the latest the next tick).
    void setQuit() { mQuit.store(true); }
    bool isComputerKeyboardNoteInputEnabled() const { return mComputerKeyboardNoteInputEnabled; }
    void setComputerKeyboardNoteInputEnabled(bool enabled) { mComputerKeyboardNoteInputEnabled = enabled; }
    xcb_connection_t* getConnection() const override { return mConnection; }
    xcb_screen_t* getScreen() const { return mScreen; }
    xkb_state* getXkbState() const { return mXkbState; }
    std::vector<base::core::SmartPtr<Plugin>> const& getPlugins() const { return mPlugins; }
    std::vector<Plugin*> const& getPluginsPendingUnload() const { return mPluginsPendingUnload; }
    PluginObjectRegistry<PluginInstance> const& getPluginInstances() const { return mPluginInstances; }
    // The answer to a synchronous notification changes hands only while a thread
    // waits for it: the waiter opens the slot before it sends, one answer closes it,
    // and any other answer is logged and dropped (returns false).
    void openSynchronousAnswerSlot();
    bool deliverSynchronousAnswer(base::core::SmartPtr<base::core::Object> const& answer);
    // Waits without a time limit for the answer after the slot was opened.
    base::core::SmartPtr<base::core::Object> waitForSynchronousAnswer();
    // Nothing was sent after all: nothing is to be waited for.
    void closeSynchronousAnswerSlot();
    int32_t getEventDepth() const { return mEventDepth; }
    int32_t getActionDepth() const { return mActionDepth; }

    // The X atoms, interned once: those the editor windows use, and the host's own.
    PluginWindowAtoms const& getWindowAtoms() const override { return mWindowAtoms; }
    uint32_t mShutdownEventAtom = 0;

protected:
    PluginHost();

private:
    void platformInit();
    void platformRunLoop();
    void onXEvents(uint32_t events);
    void dispatchQueuedXEvents();
    // Handles the X events there are, within one host event; `first` is one already taken.
    void dispatchXEvents(bool queuedOnly, xcb_generic_event_t* first = nullptr);
    void onActionQueueReady(uint32_t events);
    void onTimerFdReady(uint32_t events);
    void dispatchXEvent(xcb_generic_event_t* event);
    void handleKeyEvent(xcb_key_press_event_t const& event, bool isPress, PluginInstance& owner);
    void handleClientMessage(xcb_client_message_event_t const& event);
    void runActionNow(PluginHostAction& action);
    void unloadPlugin(Plugin* plugin);
    // Logs a failure that escaped a request's work and makes it the request's error reply.
    void failRequest(PluginHostRequest& request, base::core::String const& message);

    // Set by the handler's constructor; not owned. Read by other threads.
    std::atomic<PluginHostProxyHandler*> mHandler{nullptr};
    std::vector<base::core::SmartPtr<Plugin>> mPlugins; // loaded or revived, in that order
    PluginObjectRegistry<PluginInstance> mPluginInstances;
    int32_t mActionDepth = 0; // PluginHost::runAction calls in progress
    std::deque<base::core::SmartPtr<PluginHostAction>> mDeferredActions;
    xcb_connection_t* mConnection = nullptr;
    xcb_screen_t* mScreen = nullptr;
    PluginWindowAtoms mWindowAtoms{}; // interned with the connection
    std::atomic<bool> mQuit{false}; // tested before every wait
    base::core::Epoll mEventLoop;
    xkb_context* mXkbContext = nullptr;
    xkb_keymap* mXkbKeymap = nullptr;
    xkb_state* mXkbState = nullptr; // null: keys are routed without key symbols
    // Held by the format adapters while they add or remove their descriptors.
    base::core::RecursiveMutex mEventLoopMutex;
    std::set<uint8_t> mPressedKeys; // forwarded presses whose release is still due
    // Each entry holds one reference to its action. On the heap: the queue is
    // over-aligned (64 bytes) and Object allocation gives no such alignment.
    std::unique_ptr<base::core::BoundedConcurrentQueue> const mActionQueue;
    std::atomic<int32_t> mQueueEventFd{-1};
    // Posters between reading mQueueEventFd and writing to it; the descriptor is closed
    // only once none is, so no wake-up can reach a closed or reused number.
    std::atomic<int32_t> mQueuePosters{0};
    int32_t mTimerFd = -1; // the 40 ms tick, while the loop runs
    int32_t mXFd = -1;     // the X connection's descriptor while the loop watches it
    pthread_t const mMainThread;
    std::atomic<bool> mTrace{false};
    int32_t mEventDepth = 0;
    std::deque<std::function<void()>> mRunnablesAtEndOfEvent;
    base::core::Semaphore mSynchronousAnswerSemaphore;
    base::core::SmartPtr<base::core::Object> mSynchronousAnswer;
    base::core::Mutex mSynchronousAnswerMutex; // guards the slot and the flag
    bool mSynchronousAnswerSlotOpen = false;
    bool mComputerKeyboardNoteInputEnabled = false;
    std::vector<Plugin*> mPluginsPendingUnload; // oldest first; no references
    LockedSharedPtr<base::core::ThreadPool> mThreadPool; // replaced on the main thread
    bool mThreadPoolRealtime = false;
    std::atomic<bool> mShutdownRequested{false};
    // Audio threads between looking an instance up and holding their references.
    mutable std::atomic<int32_t> mAudioThreadLookups{0};

    // Stops posters from using the wake-up descriptor and closes it.
    void closeQueueEventFd();

    static std::atomic<PluginHost*> sInstance;
};

// On the main thread, inside a host event. Any thread may ask.
inline bool isProcessingEventOnMainThread()
{
    PluginHost* host = PluginHost::getInstance();
    return host != nullptr && host->isProcessingEventOnMainThread();
}
