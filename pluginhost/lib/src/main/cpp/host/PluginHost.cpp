#include "plugin/host/PluginHost.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/Thread.h"
#include "base/core/ThreadPool.h"
#include "base/core/ThreadPoolThread.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/messages/CompositePluginHostRequest.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/plugins/Plugin.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

extern char** environ;

namespace {

String const CONNECTION_NAME_PREFIX("tonvik/engine/plugin");

} // namespace

std::atomic<PluginHost*> PluginHost::sInstance{nullptr};

PluginHost::PluginHost()
    : mPluginInstances(this, 4)
    , mEventLoop("PluginHost")
    , mActionQueue(std::make_unique<base::core::BoundedConcurrentQueue>(String("PluginHostAction"), ACTION_QUEUE_CAPACITY))
    , mMainThread(pthread_self())
    , mSynchronousAnswerSemaphore(0)
{
    ASSERT(::environ != nullptr, "The environment variable must not be null, something is wrong.");
    sInstance.store(this);
    Plugin::setKeeper(this);
}

PluginHost::~PluginHost()
{
    if (mConnection != nullptr) {
        xcb_disconnect(mConnection);
        mConnection = nullptr;
    }
    // Open still when the loop never ran (or could not start its timer).
    closeQueueEventFd();
    PluginHost* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
    Plugin::removeKeeper(this);
    mThreadPool.store(nullptr);
    // Actions posted after the loop ended never run; drop the queue's references.
    PluginHostAction* action = nullptr;
    while (mActionQueue->tryPopPointer(action)) {
        action->decrementRefCount();
    }
}

void PluginHost::doDeleteObject()
{
    platformShutdown();
    Object::doDeleteObject();
}

SmartPtr<PluginHost> PluginHost::create()
{
    SmartPtr<PluginHost> host(new PluginHost());
    host->platformInit(); // a throw drops the only reference
    return host;
}

// --- Host events -----------------------------------------------------------------

int32_t PluginHost::beginEvent()
{
    if (mEventDepth > 0) {
        runRunnablesAtEndOfEvent();
    }
    return ++mEventDepth;
}

void PluginHost::endEvent()
{
    runRunnablesAtEndOfEvent();
    --mEventDepth;
    if (PluginHostProxyHandler* handler = mHandler.load()) {
        handler->sendPendingResponses();
    }
}

void PluginHost::runAtEndOfEvent(std::function<void()>&& runnable)
{
    mRunnablesAtEndOfEvent.push_back(std::move(runnable));
}

void PluginHost::runRunnablesAtEndOfEvent()
{
    ASSERT(isProcessingEventOnMainThread(), "");
    while (!mRunnablesAtEndOfEvent.empty()) {
        std::function<void()> runnable = std::move(mRunnablesAtEndOfEvent.front());
        mRunnablesAtEndOfEvent.pop_front();
        runnable();
    }
}

// --- Actions ---------------------------------------------------------------------

void PluginHost::runActionNow(PluginHostAction& action)
{
    ++mActionDepth;
    beginEvent();
    try {
        action.perform();
    } catch (...) {
        // Leave the depths as they were so the host stays usable for whoever
        // catches this further out (the entry ends the process).
        --mEventDepth;
        --mActionDepth;
        throw;
    }
    endEvent();
    --mActionDepth;
}

void PluginHost::runAction(SmartPtr<PluginHostAction> const& action)
{
    if (mActionDepth > 0 && !action->runsEvenWhenDeferred()) {
        mDeferredActions.push_back(action);
        return;
    }
    runActionNow(*action);
    if (mActionDepth == 0) {
        // One queue for the whole host: only the outermost action drains it, and what
        // is deferred during the drain joins its back.
        while (!mDeferredActions.empty()) {
            SmartPtr<PluginHostAction> next = std::move(mDeferredActions.front());
            mDeferredActions.pop_front();
            runActionNow(*next);
        }
    }
}

void PluginHost::postToMainThread(std::function<void()>&& function)
{
    postAction(SmartPtr<PluginHostAction>(new LambdaPluginHostAction(std::move(function))));
}

void PluginHost::runOnMainThread(std::function<void()>&& function)
{
    if (isMainThread()) {
        function();
    } else {
        postToMainThread(std::move(function));
    }
}

// --- Requests --------------------------------------------------------------------

void PluginHost::handleRequests(std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    if (requests.empty()) {
        return;
    }
    if (mTrace.load()) {
        base::core::log(String(), base::core::LogSeverity::Info, [&requests](StringBuilder& message) {
            message.append("PluginHost: Received ")
                .append(static_cast<int>(requests.size()))
                .append(requests.size() == 1 ? " request:" : " requests:")
                .append("\n");
            for (SmartPtr<PluginHostRequest> const& request : requests) {
                message.append("    ").append(request->asString()).append("\n");
            }
        });
    }
    if (requests.size() == 1) {
        postAction(requests.front());
    } else {
        postAction(SmartPtr<PluginHostAction>(new CompositePluginHostRequest(requests)));
    }
}

void PluginHost::failRequest(PluginHostRequest& request, String const& message)
{
    base::core::log(String(), base::core::LogSeverity::Error,
                    String(StringBuilder("PluginHost: Request ").append(request.asString()).append(" failed: ").append(message)));
    request.replyWithFailure(message);
}

void PluginHost::runRequest(PluginHostRequest& request)
{
    if (mTrace.load()) {
        base::core::log(String(), base::core::LogSeverity::Trace,
                        String(StringBuilder("PluginHost: Running request ").append(request.asString())));
    }
    // A failure of one request is that request's error, logged once; the host, the
    // requests after it in the batch and every other instance go on.
    try {
        request.run(*this);
    } catch (base::core::Exception const& e) {
        failRequest(request, e.getMessage());
    } catch (std::exception const& e) {
        failRequest(request, String(e.what()));
    }
    if (mTrace.load()) {
        base::core::log(String(), base::core::LogSeverity::Trace,
                        String(StringBuilder("PluginHost: Finished running request ").append(request.asString())));
    }
}

// --- Shutdown, thread pool, names ------------------------------------------------

void PluginHost::requestShutdown()
{
    bool expected = false;
    if (!mShutdownRequested.compare_exchange_strong(expected, true)) {
        return;
    }
    base::core::logInfo("PluginHost: Requesting shutdown");
    postToMainThread([this] { mQuit.store(true); });
}

void PluginHost::setRealtime(bool realtime)
{
    if (mThreadPool.load() && mThreadPoolRealtime == realtime) {
        return;
    }
    // A run that still holds the old pool keeps it until the run ends.
    mThreadPool.store(nullptr);
    uint32_t threads = static_cast<uint32_t>(std::max(1, base::core::Thread::getNumHardwareThreads()));
    mThreadPool.store(std::make_shared<base::core::ThreadPool>(
        String("PluginsThreadPool"), threads, static_cast<base::core::Thread::ThreadPriority>(realtime ? 1 : 5)));
    mThreadPoolRealtime = realtime;
}

String PluginHost::getMainName(String const& connectionName)
{
    return String(StringBuilder(CONNECTION_NAME_PREFIX).append(connectionName).append("/main"));
}

String PluginHost::getWorkerName(String const& connectionName, int32_t index)
{
    return String(StringBuilder(CONNECTION_NAME_PREFIX).append(connectionName).append("/worker").append(index));
}

// --- Plug-in libraries and instances ---------------------------------------------

Plugin* PluginHost::getPlugin(int32_t formatId, String const& path)
{
    PluginApi& api = PluginApi::getPluginApi(formatId);
    for (SmartPtr<Plugin> const& plugin : mPlugins) {
        if (&plugin->getPluginApi() == &api && plugin->getPath() == path) {
            return plugin.get();
        }
    }
    for (auto pending = mPluginsPendingUnload.begin(); pending != mPluginsPendingUnload.end(); ++pending) {
        Plugin* plugin = *pending;
        if (&plugin->getPluginApi() == &api && plugin->getPath() == path) {
            mPluginsPendingUnload.erase(pending);
            plugin->mUnloadScheduledTimeMs = 0;
            mPlugins.emplace_back(plugin);
            return plugin;
        }
    }
    SmartPtr<Plugin> loaded = api.loadPluginFile(this, path);
    if (!loaded) {
        return nullptr;
    }
    mPlugins.push_back(loaded);
    return loaded.get();
}

SmartPtr<PluginInstance> PluginHost::createPluginInstance(PluginInstanceArgs const& args)
{
    int32_t const instanceId = args.instanceId;
    String const& location = args.location;
    String const& pluginId = args.pluginId;
    // Checked before anything is made: an instance that could not be registered would
    // be dropped without being shut down, and one registered over a live id would
    // hide that instance from every later request while the registry kept it.
    PluginObjectRegistry<PluginInstance>::checkIndex(instanceId);
    if (mPluginInstances.get(instanceId) != nullptr) {
        throw PluginException(String(StringBuilder("Plug-in instance id already in use: ").append(instanceId)));
    }
    Plugin* plugin = getPlugin(args.formatId, location);
    if (plugin == nullptr) {
        throw PluginException(String(StringBuilder("Could not load plug-in ").append(location)));
    }
    base::core::logInfo(String(StringBuilder("About to create a ")
                       .append(plugin->getPluginApi().getName())
                       .append(" plugin instance for ")
                       .append(pluginId)
                       .append(" (")
                       .append(location)
                       .append(")")));
    SmartPtr<PluginInstance> instance = plugin->createInstance(args);
    if (!instance) {
        throw PluginException(String(StringBuilder("Could not create plug-in instance ").append(pluginId)));
    }
    mPluginInstances.add(instanceId, instance.get());
    plugin->mInstanceCount.fetch_add(1);
    return instance;
}

void PluginHost::destroyPluginInstance(PluginInstance& instance)
{
    SmartPtr<Plugin> plugin(instance.getPlugin());
    SmartPtr<PluginInstance> keepAlive(&instance);
    instance.shutdownInstance();
    mPluginInstances.remove(instance.getInstanceId());
    // An audio thread that found the instance just before its removal holds its own
    // references once this returns; whatever is released below is not in use.
    waitForAudioThreadLookups();
    if (plugin && plugin->mInstanceCount.fetch_sub(1) == 1 && plugin->shouldUnloadImmediately()) {
        auto found = std::find(mPlugins.begin(), mPlugins.end(), plugin);
        if (found != mPlugins.end()) {
            mPlugins.erase(found);
        }
    }
}

SmartPtr<PluginInstance> PluginHost::acquirePluginInstanceForAudioThread(int32_t instanceId,
                                                                     SmartPtr<PluginAudioContext>& context) const
{
    // Counted before the lookup and sequentially consistent: the main thread either
    // sees this lookup in progress after it unpublished an object, or this lookup
    // does not find the object.
    mAudioThreadLookups.fetch_add(1);
    SmartPtr<PluginInstance> instance(mPluginInstances.get(instanceId));
    if (instance && !instance->isShuttingDown()) {
        context = instance->getAudioContext();
    } else {
        instance = nullptr;
    }
    mAudioThreadLookups.fetch_sub(1);
    return instance;
}

void PluginHost::waitForAudioThreadLookups() const
{
    // A lookup is a handful of instructions; it never waits for anything.
    while (mAudioThreadLookups.load() != 0) {
        std::this_thread::yield();
    }
}

void PluginHost::scheduleUnload(Plugin* plugin)
{
    plugin->mUnloadScheduledTimeMs = base::core::currentTimeMillis();
    mPluginsPendingUnload.push_back(plugin);
}

void PluginHost::unloadPlugin(Plugin* plugin)
{
    base::core::logInfo(String(StringBuilder("PluginHost: Unloading plugin ").append(plugin->getPath())));
    plugin->closeLibrary();
    delete plugin;
}

void PluginHost::unloadPendingPlugins()
{
    // Dropping the last reference on the main thread schedules the library.
    std::vector<SmartPtr<Plugin>> unused;
    std::erase_if(mPlugins, [&unused](SmartPtr<Plugin> const& plugin) {
        if (plugin->getInstanceCount() != 0) {
            return false;
        }
        unused.push_back(plugin);
        return true;
    });
    unused.clear();

    // Every module is told to unload before any library file is closed.
    std::vector<Plugin*> pending;
    pending.swap(mPluginsPendingUnload);
    for (Plugin* plugin : pending) {
        base::core::logInfo(String(StringBuilder("PluginHost: About to unload plugin ").append(plugin->getPath())));
        plugin->unloadModule();
    }
    for (Plugin* plugin : pending) {
        unloadPlugin(plugin);
    }
}

void PluginHost::onTimer()
{
    beginEvent();
    // Copy: an idle call may destroy instances or add new ones.
    std::vector<SmartPtr<PluginInstance>> instances = mPluginInstances.getObjects();
    for (SmartPtr<PluginInstance> const& instance : instances) {
        if (instance->isCreationFinished()) {
            instance->onMainThreadIdle();
        }
    }
    if (!mPluginsPendingUnload.empty()) {
        uint64_t const now = static_cast<uint64_t>(base::core::currentTimeMillis());
        for (std::size_t i = 0; i < mPluginsPendingUnload.size();) {
            Plugin* plugin = mPluginsPendingUnload[i];
            // Unsigned age: a clock set back makes it huge, so the library goes now.
            uint64_t const age = now - static_cast<uint64_t>(plugin->mUnloadScheduledTimeMs);
            if (age >= UNLOAD_DELAY_MS) {
                mPluginsPendingUnload.erase(mPluginsPendingUnload.begin() + static_cast<std::ptrdiff_t>(i));
                base::core::logInfo(String(StringBuilder("PluginHost: Unloading plugin ").append(plugin->getPath())));
                plugin->unloadModule();
                plugin->closeLibrary();
                delete plugin;
            } else {
                ++i;
            }
        }
    }
    endEvent();
}
