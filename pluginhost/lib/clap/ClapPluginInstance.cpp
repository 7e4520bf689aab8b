// ClapPluginInstance's creation: the plug-in made through its library's factory, the
// extension query in both directions, identity, and shutdown.
#include "clap/ClapPluginInstance.h"

#include <algorithm>

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/ThreadPool.h"
#include "clap/ClapParallelJob.h"
#include "clap/ClapPlugin.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginException.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// These need static storage: the host record keeps bare pointers to them, and the plug-in may read
// them at any time while it holds the record.
char const HOST_NAME[] = "Tonvik Studio";
char const HOST_VENDOR[] = "Tonvik GmbH";
char const HOST_URL[] = "https://www.tonvik.com";
char const HOST_VERSION[] = "1.0.0";

// `reason` brings its own separator: id "a.b" with "; init() returned false" ends in "a.b; init()
// returned false".
String createFailure(std::string const& id, char const* reason)
{
    return String(StringBuilder("Could not create CLAP instance for plugin id: ").append(id.c_str()).append(reason));
}

// The thread-pool jobs take a plain function and a context; initialize passes the instance as that
// context, so the cast back is exact.
void threadPoolExecTrampoline(void* context, uint32_t taskIndex)
{
    static_cast<ClapPluginInstance*>(context)->threadPoolExec(taskIndex);
}

} // namespace

// --- Creation --------------------------------------------------------------------------------

SmartPtr<ClapPluginInstance> ClapPluginInstance::create(PluginHost& host, ClapPlugin& plugin,
                                                        PluginInstanceArgs const& args)
{
    // The smart pointer holds the instance before initialize runs, so a throw from there releases
    // it.
    SmartPtr<ClapPluginInstance> instance(new ClapPluginInstance(host, plugin, args));
    instance->initialize();
    return instance;
}

// Only fills in the host record; no plug-in code runs until initialize. The record has to be
// complete by then, because create_plugin receives its address.
ClapPluginInstance::ClapPluginInstance(PluginHost& host, ClapPlugin& plugin, PluginInstanceArgs const& args)
    : PluginInstance(host, &plugin, args), mPluginId(args.pluginId.getStdString())
{
    mHost.clap_version = CLAP_HOST_VERSION;
    // The way back from a C callback to its instance: fromHost reads this field.
    mHost.host_data = this;
    mHost.name = HOST_NAME;
    mHost.vendor = HOST_VENDOR;
    mHost.url = HOST_URL;
    mHost.version = HOST_VERSION;
    mHost.get_extension = clapGetExtension;
    mHost.request_restart = clapRestartPlugin;
    mHost.request_process = clapRequestProcess;
    mHost.request_callback = clapRequestCallback;
    // Every bus starts out active.
    mInputBusActive.set();
    mOutputBusActive.set();
    setChannelAccessFlags(9);
}

ClapPluginInstance::~ClapPluginInstance()
{
    // The plug-in may call back while it is destroyed; no callback takes a reference now.
    mHost.host_data = nullptr;
    waitForThreadPoolJobs();
    if (mPlugin != nullptr) {
        // mPlugin is cleared before destroy is called, so nothing can reach the plug-in through
        // the instance while it is going away. After shutdown it is already null and destroy is
        // not called a second time.
        clap_plugin const* plugin = mPlugin;
        mPlugin = nullptr;
        if (plugin->destroy != nullptr) {
            plugin->destroy(plugin);
        }
    }
}

// Order: create_plugin, init, thread-pool jobs, extensions, then the names and the note dialect.
// Each failure throws with mPlugin null, so the destructor has no plug-in to destroy.
void ClapPluginInstance::initialize()
{
    clap_plugin_factory const* factory = static_cast<ClapPlugin*>(getPlugin())->getPluginFactory();
    if (factory == nullptr || factory->create_plugin == nullptr) {
        throw PluginException(createFailure(mPluginId, "; create_plugin() was not set"));
    }
    // The plug-in keeps the address of mHost, a member of this object, so the instance must stay
    // where it is for as long as the plug-in exists.
    clap_plugin const* plugin = factory->create_plugin(factory, &mHost, mPluginId.c_str());
    if (plugin == nullptr) {
        throw PluginException(createFailure(mPluginId, "; create_plugin() returned null"));
    }
    // Set before init is called, because init may call back into the host and
    // queryPluginExtensions treats a null mPlugin as a call that came too early.
    mPlugin = plugin;
    mInInit = true;
    // Unlike the library entry's init, a missing init function here counts as failure.
    bool const initialised = plugin->init != nullptr && plugin->init(plugin);
    mInInit = false;
    if (!initialised) {
        // The plug-in is destroyed right here; clearing the member keeps the destructor from
        // destroying it again.
        mPlugin = nullptr;
        getWaitingPluginThreads().close(); // destroy may join a thread that waits for this one
        if (plugin->destroy != nullptr) {
            plugin->destroy(plugin);
        }
        throw PluginException(createFailure(mPluginId, "; init() returned false"));
    }
    // All jobs are made once, up front, and share the one semaphore mThreadPoolDone.
    for (std::unique_ptr<ClapParallelJob>& job : mThreadPoolJobs) {
        job = std::make_unique<ClapParallelJob>(threadPoolExecTrampoline, this, mThreadPoolDone);
    }
    queryPluginExtensions();
    initProductAndVendorNames();
    chooseNoteDialect();
}

// Does its work once and is cheap to repeat, so getters call it before using a table.
// mExtensionsQueried stays true after shutdown; a null mPlugin with the flag still false therefore
// means that the plug-in called too early, and that is reported.
void ClapPluginInstance::queryPluginExtensions()
{
    if (mPlugin == nullptr) {
        // After shutdown there is simply nothing to read.
        if (!mExtensionsQueried) {
            pluginMisbehaving(mEarlyCallReported,
                              "plugin called into the host before clap_plugin_factory->create_plugin() returned");
        }
        return;
    }
    if (mPlugin->get_extension == nullptr || mExtensionsQueried) {
        return;
    }
    // The draft id is tried only when the plug-in does not know the final one, so a plug-in
    // offering both is used through its final form.
    auto get = [this](char const* id, char const* draftId = nullptr) {
        void const* extension = mPlugin->get_extension(mPlugin, id);
        if (extension == nullptr && draftId != nullptr) {
            extension = mPlugin->get_extension(mPlugin, draftId);
        }
        return extension;
    };
    mState = static_cast<clap_plugin_state const*>(get(CLAP_EXT_STATE));
    mStateContext = get(CLAP_EXT_STATE_CONTEXT);
    mPresetLoad = static_cast<clap_plugin_preset_load const*>(get(CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_DRAFT));
    mRender = static_cast<clap_plugin_render const*>(get(CLAP_EXT_RENDER));
    mAudioPorts = static_cast<clap_plugin_audio_ports const*>(get(CLAP_EXT_AUDIO_PORTS));
    mAudioPortsConfig = get(CLAP_EXT_AUDIO_PORTS_CONFIG);
    mAudioPortsActivation = static_cast<clap_plugin_audio_ports_activation const*>(
        get(CLAP_EXT_AUDIO_PORTS_ACTIVATION, CLAP_EXT_AUDIO_PORTS_ACTIVATION_DRAFT));
    mNotePorts = static_cast<clap_plugin_note_ports const*>(get(CLAP_EXT_NOTE_PORTS));
    mParams = static_cast<clap_plugin_params const*>(get(CLAP_EXT_PARAMS));
    mParamIndication = static_cast<clap_plugin_param_indication const*>(
        get(CLAP_EXT_PARAM_INDICATION, CLAP_EXT_PARAM_INDICATION_DRAFT));
    mLatency = static_cast<clap_plugin_latency const*>(get(CLAP_EXT_LATENCY));
    mThreadPool = static_cast<clap_plugin_thread_pool const*>(get(CLAP_EXT_THREAD_POOL));
    mPosixFdSupport = static_cast<clap_plugin_posix_fd_support const*>(get(CLAP_EXT_POSIX_FD_SUPPORT));
    mTimerSupport = static_cast<clap_plugin_timer_support const*>(get(CLAP_EXT_TIMER_SUPPORT));
    mGui = static_cast<clap_plugin_gui const*>(get(CLAP_EXT_GUI));
    mContextMenu = static_cast<clap_plugin_context_menu const*>(get(CLAP_EXT_CONTEXT_MENU, CLAP_EXT_CONTEXT_MENU_DRAFT));
    mNoteName = static_cast<clap_plugin_note_name const*>(get(CLAP_EXT_NOTE_NAME));
    mResourceDirectory = get(CLAP_EXT_RESOURCE_DIRECTORY);
    mRemoteControls = static_cast<clap_plugin_remote_controls const*>(
        get(CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_DRAFT));
    mVoiceInfo = static_cast<clap_plugin_voice_info const*>(get(CLAP_EXT_VOICE_INFO));
    mTrackInfo = static_cast<clap_plugin_track_info const*>(get(CLAP_EXT_TRACK_INFO, CLAP_EXT_TRACK_INFO_DRAFT));
    mGainAdjustmentMetering =
        static_cast<clap_plugin_gain_adjustment_metering const*>(get(CLAP_EXT_GAIN_ADJUSTMENT_METERING));
    mProjectLocation = static_cast<clap_plugin_project_location const*>(get(CLAP_EXT_PROJECT_LOCATION));
    mMiniCurveDisplay = static_cast<clap_plugin_mini_curve_display const*>(get(CLAP_EXT_MINI_CURVE_DISPLAY));
    // The undo tables are read only if the flag is already set at this point, since the query is
    // not repeated.
    if (mPluginWantsHostUndo) {
        mUndoDelta = static_cast<clap_plugin_undo_delta const*>(get(CLAP_EXT_UNDO_DELTA));
        mUndoContext = static_cast<clap_plugin_undo_context const*>(get(CLAP_EXT_UNDO_CONTEXT));
        configureClapUndo();
    }
    // Set last, once every table has been read. A plug-in without get_extension never gets here
    // and keeps all its tables null.
    mExtensionsQueried = true;
}

bool ClapPluginInstance::checkMainThread(char const* name)
{
    if (isMainThread()) {
        return true;
    }
    // A flag of its own for every call: every wrong-thread call is reported.
    std::atomic<bool> reported{false};
    pluginMisbehaving(reported, String(StringBuilder("Plugin called ")
                                           .append(name)
                                           .append("() on the wrong thread, is must be called on the main thraed.")));
    return false;
}

// Null for a null host and also once the destructor has cleared host_data, so callers must check
// the result before using it.
ClapPluginInstance* ClapPluginInstance::fromHost(clap_host const* host)
{
    return host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
}

// Counts above INT32_MAX are capped: 4294967295 becomes 2147483647, where a bare cast would give
// -1.
int32_t ClapPluginInstance::toInt32(uint32_t count)
{
    return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

// --- Identity ------------------------------------------------------------------------------------

std::vector<int32_t> ClapPluginInstance::getCategories()
{
    // Identity comes from the descriptor of the created plug-in, so before creation and after
    // shutdown the answers are empty.
    if (mPlugin == nullptr || mPlugin->desc == nullptr) {
        return {};
    }
    return ClapPlugin::categoriesFromFeatures(*mPlugin->desc);
}

String ClapPluginInstance::getName()
{
    return mPlugin != nullptr && mPlugin->desc != nullptr ? ClapPlugin::decodeText(mPlugin->desc->name) : String();
}

String ClapPluginInstance::getVendor()
{
    return mPlugin != nullptr && mPlugin->desc != nullptr ? ClapPlugin::decodeText(mPlugin->desc->vendor) : String();
}

String ClapPluginInstance::getPluginId()
{
    return mPlugin != nullptr && mPlugin->desc != nullptr ? ClapPlugin::decodeText(mPlugin->desc->id) : String();
}

String ClapPluginInstance::getVersion()
{
    return mPlugin != nullptr && mPlugin->desc != nullptr ? ClapPlugin::decodeText(mPlugin->desc->version) : String();
}

// Queries first, so that it also works before initialize has read the tables. Without a usable
// latency extension the answer is 0; larger values than the engine's type can hold are capped.
int32_t ClapPluginInstance::getLatency()
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mLatency == nullptr || mLatency->get == nullptr) {
        return 0;
    }
    return toInt32(mLatency->get(mPlugin));
}

bool ClapPluginInstance::hasHardRealtimeRequirement()
{
    queryPluginExtensions();
    // A render extension lacking either of its functions is ignored as a whole, even though only
    // one of them is called here.
    if (mPlugin == nullptr || mRender == nullptr || mRender->has_hard_realtime_requirement == nullptr ||
        mRender->set == nullptr) {
        return false;
    }
    return mRender->has_hard_realtime_requirement(mPlugin);
}

// --- Shutdown -----------------------------------------------------------------------------------------------

void ClapPluginInstance::shutdown()
{
    // Makes a second shutdown harmless, and also one on an instance whose plug-in was never
    // created.
    if (mPlugin == nullptr) {
        return;
    }
    // No worker of an earlier parallel run may still be inside a job of this instance.
    waitForThreadPoolJobs();
    // mPlugin stays set while destroy runs, so the plug-in's last callbacks still find it; it is
    // cleared only afterwards.
    clap_plugin const* plugin = mPlugin;
    if (plugin->destroy != nullptr) {
        plugin->destroy(plugin);
    }
    // Comes after destroy, which gives the plug-in its chance to unregister its own timers and
    // descriptors; only what it left behind is removed and reported.
    releaseTimersAndFds();
    mPlugin = nullptr;
    // The tables belong to the destroyed plug-in. With these pointers null, later calls such as
    // getLatency fall back to their defaults, and because mExtensionsQueried stays true nothing
    // tries to read them again.
    mLatency = nullptr;
    mRender = nullptr;
    mState = nullptr;
    mAudioPorts = nullptr;
    mAudioPortsConfig = nullptr;
    mAudioPortsActivation = nullptr;
    mNotePorts = nullptr;
    mParams = nullptr;
    mThreadPool = nullptr;
    mPosixFdSupport = nullptr;
    mTimerSupport = nullptr;
    mGui = nullptr;
    mNoteName = nullptr;
    mRemoteControls = nullptr;
    mResourceDirectory = nullptr;
}
