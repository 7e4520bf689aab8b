#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/ThreadPool.h"
#include "clap/ClapAudioPorts.h"
#include "clap/ClapEventList.h"
#include "clap/ClapEventQueue.h"
#include "clap/ClapNativeAudioContext.h"
#include "clap/ClapParallelJob.h"
#include "clap/ClapParameterValues.h"
#include "clap/ClapPlugin.h"
#include "clap/ClapTimerSupport.h"
#include "plugin/PluginAudioBus.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginException.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginIOState.h"
#include "plugin/PluginParameterInfo.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"

using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

char const HOST_NAME[] = "Tonvik Studio";
char const HOST_VENDOR[] = "Tonvik GmbH";
char const HOST_URL[] = "https://www.tonvik.com";
char const HOST_VERSION[] = "1.0.0";

constexpr uint32_t FLUSH_QUEUE_CAPACITY = 4096;
constexpr uint32_t FLUSH_QUEUE_OFFSETS = 128;
constexpr uint32_t FLUSH_MAX_EVENT_SIZE = 1024;
constexpr uint32_t SAMPLE_SIZE_32 = 32;

// The host extension tables, shared by every instance.
clap_host_thread_check const THREAD_CHECK = {ClapPluginInstance::clapIsMainThread,
                                             ClapPluginInstance::clapIsAudioThread};
clap_host_log const LOG = {ClapPluginInstance::clapLog};
clap_host_state const STATE = {ClapPluginInstance::clapStateMarkDirty};
clap_host_latency const LATENCY = {ClapPluginInstance::clapLatencyChanged};
clap_host_thread_pool const THREAD_POOL = {ClapPluginInstance::clapThreadPoolRequestExec};
clap_host_params const PARAMS = {ClapPluginInstance::clapParamsRescan, ClapPluginInstance::clapParamsClear,
                                 ClapPluginInstance::clapParamsRequestFlush};
clap_host_audio_ports const AUDIO_PORTS = {ClapPluginInstance::clapAudioPortsIsRescanFlagSupported,
                                           ClapPluginInstance::clapAudioPortsRescan};
clap_host_note_ports const NOTE_PORTS = {ClapPluginInstance::clapNotePortsSupportedDialects,
                                         ClapPluginInstance::clapNotePortsRescan};
clap_host_note_name const NOTE_NAME = {ClapPluginInstance::clapNoteNameChanged};
clap_host_remote_controls const REMOTE_CONTROLS = {ClapPluginInstance::clapRemoteControlsChanged,
                                                   ClapPluginInstance::clapRemoteControlsSuggestPage};
clap_host_voice_info const VOICE_INFO = {ClapPluginInstance::clapVoiceInfoChanged};

struct HostExtension {
    char const* id;
    void const* table;
};

clap_host_gui const HOST_GUI = {ClapPluginInstance::clapGuiResizeHintsChanged, ClapPluginInstance::clapGuiRequestResize,
                                ClapPluginInstance::clapGuiRequestShow, ClapPluginInstance::clapGuiRequestHide,
                                ClapPluginInstance::clapGuiClosed};

// The extensions the host offers, by the ids a plug-in asks for; any other id answers null.
HostExtension const HOST_EXTENSIONS[] = {
    {CLAP_EXT_THREAD_CHECK, &THREAD_CHECK}, {CLAP_EXT_LOG, &LOG},
    {CLAP_EXT_STATE, &STATE},               {CLAP_EXT_LATENCY, &LATENCY},
    {CLAP_EXT_THREAD_POOL, &THREAD_POOL},   {CLAP_EXT_PARAMS, &PARAMS},
    {CLAP_EXT_AUDIO_PORTS, &AUDIO_PORTS},   {CLAP_EXT_NOTE_PORTS, &NOTE_PORTS},
    {CLAP_EXT_NOTE_NAME, &NOTE_NAME},
    {CLAP_EXT_REMOTE_CONTROLS, &REMOTE_CONTROLS},
    {CLAP_EXT_REMOTE_CONTROLS_DRAFT, &REMOTE_CONTROLS},
    {CLAP_EXT_VOICE_INFO, &VOICE_INFO},
    {CLAP_EXT_GUI, &HOST_GUI},
    {CLAP_EXT_TIMER_SUPPORT, &ClapTimerSupport::HOST_TIMER_SUPPORT},
    {CLAP_EXT_POSIX_FD_SUPPORT, &ClapTimerSupport::HOST_POSIX_FD_SUPPORT},
    {CLAP_EXT_UNDO, &ClapPluginInstance::UNDO_EXTENSION},
    {CLAP_EXT_TRACK_INFO, &ClapPluginInstance::TRACK_INFO_EXTENSION},
    {CLAP_EXT_TRACK_INFO_DRAFT, &ClapPluginInstance::TRACK_INFO_EXTENSION},
    {CLAP_EXT_TRANSPORT_CONTROL, &ClapPluginInstance::TRANSPORT_CONTROL_EXTENSION},
    {CLAP_EXT_SCRATCH_MEMORY, &ClapPluginInstance::SCRATCH_MEMORY_EXTENSION},
    {CLAP_EXT_MINI_CURVE_DISPLAY, &ClapPluginInstance::MINI_CURVE_DISPLAY_EXTENSION},
    {CLAP_EXT_CONTEXT_MENU, &CLAP_HOST_CONTEXT_MENU}, {CLAP_EXT_CONTEXT_MENU_DRAFT, &CLAP_HOST_CONTEXT_MENU},
};

String createFailure(std::string const& id, char const* reason)
{
    return String(StringBuilder("Could not create CLAP instance for plugin id: ").append(id.c_str()).append(reason));
}

int32_t toInt32(uint32_t value)
{
    return static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
}

// A plug-in's zero-terminated UTF-8 within `capacity` bytes; empty when it is not UTF-8.
String decodeUtf8(char const* text, size_t capacity)
{
    size_t const length = strnlen(text, capacity);
    try {
        return String(text, static_cast<int>(length));
    } catch (base::core::Exception const&) {
        return String();
    }
}

void threadPoolExecTrampoline(void* context, uint32_t taskIndex)
{
    static_cast<ClapPluginInstance*>(context)->threadPoolExec(taskIndex);
}

} // namespace

// --- Construction ----------------------------------------------------------------------------

SmartPtr<ClapPluginInstance> ClapPluginInstance::create(PluginHost& host, int32_t id, ClapPlugin& plugin,
                                                        char const* pluginId, int32_t sampleRate, int32_t blockSize,
                                                        bool realtime, int32_t number, String const& text1,
                                                        String const& text2)
{
    SmartPtr<ClapPluginInstance> instance(
        new ClapPluginInstance(host, id, plugin, pluginId, sampleRate, blockSize, realtime, number, text1, text2));
    instance->initialize();
    return instance;
}

ClapPluginInstance::ClapPluginInstance(PluginHost& host, int32_t id, ClapPlugin& plugin, char const* pluginId,
                                       int32_t sampleRate, int32_t blockSize, bool realtime, int32_t number,
                                       String const& text1, String const& text2)
    : PluginInstance(host, id, &plugin, sampleRate, blockSize, realtime, number, text1, text2), mPluginId(pluginId)
{
    mHost.clap_version = CLAP_HOST_VERSION;
    mHost.host_data = this;
    mHost.name = HOST_NAME;
    mHost.vendor = HOST_VENDOR;
    mHost.url = HOST_URL;
    mHost.version = HOST_VERSION;
    mHost.get_extension = clapGetExtension;
    mHost.request_restart = clapRestartPlugin;
    mHost.request_process = clapRequestProcess;
    mHost.request_callback = clapRequestCallback;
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
        clap_plugin const* plugin = mPlugin;
        mPlugin = nullptr;
        if (plugin->destroy != nullptr) {
            plugin->destroy(plugin);
        }
    }
}

void ClapPluginInstance::initialize()
{
    clap_plugin_factory const* factory = static_cast<ClapPlugin*>(getPlugin())->getPluginFactory();
    if (factory == nullptr || factory->create_plugin == nullptr) {
        throw PluginException(createFailure(mPluginId, "; create_plugin() was not set"));
    }
    clap_plugin const* plugin = factory->create_plugin(factory, &mHost, mPluginId.c_str());
    if (plugin == nullptr) {
        throw PluginException(createFailure(mPluginId, "; create_plugin() returned null"));
    }
    mPlugin = plugin;
    mInInit = true;
    bool const initialised = plugin->init != nullptr && plugin->init(plugin);
    mInInit = false;
    if (!initialised) {
        mPlugin = nullptr;
        getWaitingPluginThreads().close(); // destroy may join a thread that waits for this one
        if (plugin->destroy != nullptr) {
            plugin->destroy(plugin);
        }
        throw PluginException(createFailure(mPluginId, "; init() returned false"));
    }
    for (std::unique_ptr<ClapParallelJob>& job : mThreadPoolJobs) {
        job = std::make_unique<ClapParallelJob>(threadPoolExecTrampoline, this, mThreadPoolDone);
    }
    queryPluginExtensions();
    initProductAndVendorNames();
    chooseNoteDialect();
}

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
    if (mPluginWantsHostUndo) {
        mUndoDelta = static_cast<clap_plugin_undo_delta const*>(get(CLAP_EXT_UNDO_DELTA));
        mUndoContext = static_cast<clap_plugin_undo_context const*>(get(CLAP_EXT_UNDO_CONTEXT));
        configureClapUndo();
    }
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

ClapPluginInstance* ClapPluginInstance::fromHost(clap_host const* host)
{
    return host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
}

// --- Metadata and capabilities ------------------------------------------------------------------

std::vector<int32_t> ClapPluginInstance::getCategories()
{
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
    if (mPlugin == nullptr || mRender == nullptr || mRender->has_hard_realtime_requirement == nullptr ||
        mRender->set == nullptr) {
        return false;
    }
    return mRender->has_hard_realtime_requirement(mPlugin);
}

// --- clap_host callbacks ------------------------------------------------------------------------------

void const* ClapPluginInstance::clapGetExtension(clap_host const* host, char const* id)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr || id == nullptr) {
        return nullptr;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    if (std::strcmp(id, CLAP_EXT_UNDO) == 0) {
        instance->mPluginWantsHostUndo = true;
    }
    for (HostExtension const& extension : HOST_EXTENSIONS) {
        if (std::strcmp(id, extension.id) == 0) {
            return extension.table;
        }
    }
    return nullptr;
}

void ClapPluginInstance::clapRestartPlugin(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->runOnMainThread([self] { self->requestRestartProcessing(false); });
}

void ClapPluginInstance::clapRequestProcess(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    if (instance->isMainThread()) {
        instance->requestProcessOnMainThread();
        return;
    }
    // At most one request waits for the main thread; a later one adds nothing.
    if (instance->mProcessRequestPending.exchange(true)) {
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->getPluginHost()->postToMainThread([self] {
        self->mProcessRequestPending.store(false);
        self->requestProcessOnMainThread();
    });
}

void ClapPluginInstance::requestProcessOnMainThread()
{
    if (getState() != STATE_SHUT_DOWN) {
        sendNotification(new PluginProcessRequest());
    }
}

void ClapPluginInstance::clapRequestCallback(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    clap_plugin const* plugin = instance->mPlugin;
    if (plugin != nullptr && plugin->on_main_thread == nullptr) {
        instance->pluginMisbehaving(instance->mNoOnMainThreadReported,
                                    "Plugin called clap_host.request_callback() but clap_plugin.on_main_thread is null");
        return;
    }
    // At once only on the main thread outside create_plugin, init and on_main_thread:
    // a plug-in that asks again from its callback would otherwise recurse without end.
    if (instance->isMainThread() && plugin != nullptr && !instance->mInInit && !instance->mInOnMainThread) {
        instance->mInOnMainThread = true;
        plugin->on_main_thread(plugin);
        instance->mInOnMainThread = false;
        return;
    }
    if (instance->mCallbackPending.exchange(true)) {
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->getPluginHost()->postToMainThread([self] {
        self->mCallbackPending.store(false);
        clap_plugin const* plugin = self->mPlugin;
        if (plugin == nullptr) {
            return;
        }
        if (plugin->on_main_thread == nullptr) {
            self->pluginMisbehaving(self->mNoOnMainThreadReported,
                                    "Plugin called clap_host.request_callback() but clap_plugin.on_main_thread is null");
            return;
        }
        self->mInOnMainThread = true;
        plugin->on_main_thread(plugin);
        self->mInOnMainThread = false;
    });
}

// --- Host extensions: threads, log, state, latency, ports ----------------------------------------------

bool ClapPluginInstance::clapIsMainThread(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    return instance != nullptr && instance->isMainThread();
}

bool ClapPluginInstance::clapIsAudioThread(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    return instance != nullptr && instance->isMarkedAudioThread();
}

bool ClapPluginInstance::isMarkedAudioThread() const
{
    return !mAudioMarkSuspended.load() && isAudioThread();
}

void ClapPluginInstance::clapLog(clap_host const* host, clap_log_severity severity, char const* message)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    LogSeverity mapped;
    switch (severity) {
    case CLAP_LOG_DEBUG:
        mapped = LogSeverity::Debug;
        break;
    case CLAP_LOG_WARNING:
        mapped = LogSeverity::Warning;
        break;
    case CLAP_LOG_ERROR:
    case CLAP_LOG_HOST_MISBEHAVING:
    case CLAP_LOG_PLUGIN_MISBEHAVING:
        mapped = LogSeverity::Error;
        break;
    case CLAP_LOG_FATAL:
        mapped = LogSeverity::Fatal;
        break;
    default: // CLAP_LOG_INFO and unknown severities
        mapped = LogSeverity::Info;
        break;
    }
    String text;
    try {
        text = String(message);
    } catch (base::core::Exception const&) {
        instance->logError("plugin tried to log with invalid UTF-8");
        return;
    }
    instance->logMessage(mapped, text);
    if ((severity == CLAP_LOG_ERROR || severity == CLAP_LOG_FATAL) && instance->isMainThread()) {
        instance->mLastPluginError = text;
    }
}

void ClapPluginInstance::clapStateMarkDirty(clap_host const* host)
{
    if (ClapPluginInstance* instance = fromHost(host)) {
        instance->modified();
    }
}

void ClapPluginInstance::clapLatencyChanged(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    int32_t const state = instance->getState();
    // Inside its own deactivate the plug-in is leaving the active state: a change told
    // there takes effect with the next activation, as one told in activate does.
    if ((state == STATE_ACTIVE || state == STATE_PROCESSING) && !instance->mDeactivating.load()) {
        instance->pluginMisbehaving(instance->mLatencyWhileActiveReported,
                                    "plugin repored latency change while activated");
    }
    instance->queryPluginExtensions();
    if (instance->mPlugin == nullptr || instance->mLatency == nullptr || instance->mLatency->get == nullptr) {
        instance->pluginMisbehaving(instance->mLatencyWithoutExtensionReported,
                                    "plugin repored latency change without implementing latency interface");
        return;
    }
    int32_t const latency = toInt32(instance->mLatency->get(instance->mPlugin));
    SmartPtr<ClapPluginInstance> self(instance);
    // The bus snapshot and the change marks belong to the main thread.
    instance->runOnMainThread([self, latency] {
        PluginIOState* current = self->getIOState();
        if (self->getState() != STATE_SHUT_DOWN && (current == nullptr || current->getLatency() != latency)) {
            self->latencyChanged();
        }
    });
}

bool ClapPluginInstance::clapAudioPortsIsRescanFlagSupported(clap_host const*, uint32_t)
{
    return true;
}

void ClapPluginInstance::clapAudioPortsRescan(clap_host const* host, uint32_t flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    if ((flags & CLAP_AUDIO_PORTS_RESCAN_NAMES) != 0) {
        SmartPtr<ClapPluginInstance> self(instance);
        instance->runOnMainThread([self] {
            if (self->getState() != STATE_SHUT_DOWN) {
                self->setIoBusNamesChanged();
            }
        });
    }
    if ((flags & ~uint32_t(CLAP_AUDIO_PORTS_RESCAN_NAMES)) != 0) {
        instance->ioBusesChanged();
    }
}

uint32_t ClapPluginInstance::clapNotePortsSupportedDialects(clap_host const* host)
{
    if (ClapPluginInstance* instance = fromHost(host)) {
        instance->checkMainThread("clap_host_hote_ports.supported_dialects");
    }
    return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
}

void ClapPluginInstance::clapNotePortsRescan(clap_host const* host, uint32_t)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    if (instance->checkMainThread("clap_host_hote_ports.rescan")) {
        instance->chooseNoteDialect();
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->getPluginHost()->postToMainThread([self] {
        if (self->mPlugin != nullptr) {
            self->chooseNoteDialect();
        }
    });
}

// --- Thread pool ---------------------------------------------------------------------------------------

bool ClapPluginInstance::clapThreadPoolRequestExec(clap_host const* host, uint32_t taskCount)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    return instance->requestExec(taskCount);
}

bool ClapPluginInstance::requestExec(uint32_t taskCount)
{
    if (mPlugin == nullptr || mThreadPool == nullptr || mThreadPool->exec == nullptr) {
        pluginMisbehaving(mThreadPoolWithoutExtensionReported,
                          "The plugin called clap_host_thread_pool.request_exec() but did not provide a usable "
                          "clap_plugin_thread_pool interface.");
        return false;
    }
    // A task asking again runs where no thread counts as the audio thread: recursion is
    // told apart first, so that it is reported as what it is.
    if (mInThreadPoolExec.load()) {
        pluginMisbehaving(mThreadPoolRecursiveReported, "clap_host_thread_pool.request_exec called recursively.");
        return false;
    }
    if (!isMarkedAudioThread()) {
        pluginMisbehaving(mThreadPoolOffAudioThreadReported,
                          "clap_host_thread_pool.request_exec must be called from the audio thread.");
        return false;
    }
    bool expected = false;
    if (!mInThreadPoolExec.compare_exchange_strong(expected, true)) {
        pluginMisbehaving(mThreadPoolRecursiveReported, "clap_host_thread_pool.request_exec called recursively.");
        return false;
    }
    struct EndRun {
        std::atomic<bool>& running;
        ~EndRun() { running.store(false); }
    } endRun{mInThreadPoolExec};
    if (taskCount == 0) {
        return true;
    }
    // Held for the whole run: the main thread may replace the host's pool meanwhile.
    std::shared_ptr<base::core::ThreadPool> pool = getPluginHost()->getThreadPoolReference();
    if (taskCount == 1 || mThreadPoolJobsUsed >= THREAD_POOL_JOBS || pool == nullptr) {
        for (uint32_t task = 0; task < taskCount; ++task) {
            mThreadPool->exec(mPlugin, task);
        }
        return true;
    }
    ClapParallelJob& job = *mThreadPoolJobs[static_cast<size_t>(mThreadPoolJobsUsed % THREAD_POOL_JOBS)];
    ++mThreadPoolJobsUsed;
    // No thread counts as the audio thread while the tasks run.
    mAudioMarkSuspended.store(true);
    job.runOn(*pool, taskCount);
    mAudioMarkSuspended.store(false);
    return true;
}

void ClapPluginInstance::threadPoolExec(uint32_t taskIndex)
{
    mThreadPool->exec(mPlugin, taskIndex);
}

void ClapPluginInstance::waitForThreadPoolJobs()
{
    for (std::unique_ptr<ClapParallelJob> const& job : mThreadPoolJobs) {
        if (job) {
            job->waitUntilIdle();
        }
    }
}

// --- Lifecycle ----------------------------------------------------------------------------------------------

void ClapPluginInstance::shutdown()
{
    if (mPlugin == nullptr) {
        return;
    }
    // No worker of an earlier parallel run may still be inside a job of this instance.
    waitForThreadPoolJobs();
    clap_plugin const* plugin = mPlugin;
    if (plugin->destroy != nullptr) {
        plugin->destroy(plugin);
    }
    releaseTimersAndFds();
    mPlugin = nullptr;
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

void ClapPluginInstance::activate()
{
    mScratchMemorySize = 0;
    queryPluginExtensions();
    if (mPlugin == nullptr) {
        return;
    }
    if (mRender != nullptr && mRender->set != nullptr) {
        mRender->set(mPlugin, isAppliedRealtime() ? CLAP_RENDER_REALTIME : CLAP_RENDER_OFFLINE);
    }
    if (mAudioPorts != nullptr && mAudioPorts->count != nullptr && mAudioPorts->get != nullptr &&
        hasUsableAudioPortsActivation()) {
        uint32_t const inputs = std::min<uint32_t>(mAudioPorts->count(mPlugin, true), ClapAudioPorts::MAX_PORTS);
        for (uint32_t i = 0; i < inputs; ++i) {
            setAudioInputBusActive(static_cast<int32_t>(i), mInputBusActive[i]);
        }
        uint32_t const outputs = std::min<uint32_t>(mAudioPorts->count(mPlugin, false), ClapAudioPorts::MAX_PORTS);
        for (uint32_t i = 0; i < outputs; ++i) {
            setAudioOutputBusActive(static_cast<int32_t>(i), mOutputBusActive[i]);
        }
    }
    if (mPlugin->activate == nullptr) {
        return;
    }
    mActivating = true;
    uint32_t const frames = static_cast<uint32_t>(std::max(getMaxBlockSize(), 1));
    bool const activated = mPlugin->activate(mPlugin, static_cast<double>(getSampleRate()), frames, frames);
    if (!activated) {
        mActivating = false;
        return;
    }
    setState(STATE_ACTIVE);
    updateVoiceInfo();
    mActivating = false;
}

void ClapPluginInstance::deactivate()
{
    if (getState() == STATE_PROCESSING) {
        {
            // The entry runs the debug crash and hang switches and marks this thread as
            // the audio thread for the plug-in's thread check.
            AudioThreadCall call(*this);
            if (mPlugin != nullptr && mPlugin->stop_processing != nullptr) {
                mPlugin->stop_processing(mPlugin);
            }
        }
        setState(STATE_ACTIVE);
    }
    if (getState() == STATE_ACTIVE) {
        if (mPlugin != nullptr && mPlugin->deactivate != nullptr) {
            mDeactivating.store(true);
            mPlugin->deactivate(mPlugin);
            mDeactivating.store(false);
        }
        mScratchMemorySize = 0;
        setState(STATE_INACTIVE);
    }
}

void ClapPluginInstance::startProcessing()
{
    if (mPlugin != nullptr && mPlugin->start_processing != nullptr) {
        // The state becomes processing whatever the plug-in answers.
        mPlugin->start_processing(mPlugin);
    }
}

void ClapPluginInstance::stopProcessing()
{
    if (mPlugin != nullptr && mPlugin->stop_processing != nullptr) {
        mPlugin->stop_processing(mPlugin);
    }
}

void ClapPluginInstance::reset()
{
    if (mPlugin != nullptr && mPlugin->reset != nullptr) {
        mPlugin->reset(mPlugin);
    }
}

// --- Ports ----------------------------------------------------------------------------------------------------

bool ClapPluginInstance::hasUsableAudioPortsActivation() const
{
    return mAudioPortsActivation != nullptr && mAudioPortsActivation->can_activate_while_processing != nullptr &&
           mAudioPortsActivation->set_active != nullptr;
}

void ClapPluginInstance::setAudioInputBusActive(int32_t bus, bool active)
{
    setBusActive(true, bus, active);
}

void ClapPluginInstance::setAudioOutputBusActive(int32_t bus, bool active)
{
    setBusActive(false, bus, active);
}

void ClapPluginInstance::setBusActive(bool isInput, int32_t bus, bool active)
{
    queryPluginExtensions();
    // Ports from index 128 on have no activity bit; the host ignores them.
    if (mPlugin == nullptr || !hasUsableAudioPortsActivation() || bus < 0 ||
        bus >= static_cast<int32_t>(ClapAudioPorts::MAX_PORTS)) {
        return;
    }
    std::bitset<128>& bits = isInput ? mInputBusActive : mOutputBusActive;
    bool const changed = bits[static_cast<size_t>(bus)] != active;
    bits[static_cast<size_t>(bus)] = active;
    int32_t const state = getState();
    if (state != STATE_ACTIVE && state != STATE_PROCESSING) {
        if (!mAudioPortsActivation->set_active(mPlugin, isInput, static_cast<uint32_t>(bus), active, SAMPLE_SIZE_32)) {
            base::core::log(String(), LogSeverity::Error,
                            String(StringBuilder(isInput ? "CLAP: failed to activate audio input bus index: "
                                                         : "CLAP: failed to activate audio output bus index: ")
                                       .append(bus)
                                       .append(", is_active: ")
                                       .append(active ? "true" : "false")));
        }
    } else if (changed) {
        setIoBusActiveStateChanged();
    }
}

void ClapPluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readAudioPorts(buses, true);
}

void ClapPluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readAudioPorts(buses, false);
}

void ClapPluginInstance::readAudioPorts(std::vector<SmartPtr<PluginAudioBus>>& buses, bool isInput)
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mAudioPorts == nullptr) {
        return;
    }
    std::vector<ClapAudioPort> ports;
    uint32_t const faults = ClapAudioPorts::read(mPlugin, *mAudioPorts, isInput, ports);
    if ((faults & ClapAudioPorts::FAULT_MAIN_NOT_FIRST) != 0) {
        pluginMisbehaving(mMainPortNotFirstReported, "Only the first audio port can be main");
    }
    if ((faults & ClapAudioPorts::FAULT_TOO_MANY_PORTS) != 0) {
        pluginMisbehaving(mTooManyPortsReported,
                          "Plugin reports more than 128 audio ports in one direction; the ports from index 128 on "
                          "are ignored");
    }
    if ((faults & ClapAudioPorts::FAULT_TOO_MANY_CHANNELS) != 0) {
        pluginMisbehaving(mTooManyChannelsReported,
                          "Plugin reports more than 1024 audio channels in one direction; the channels beyond are "
                          "ignored");
    }
    for (ClapAudioPort const& port : ports) {
        buses.emplace_back(new PluginAudioBus(port.name, port.firstChannel, port.channelCount, port.main));
    }
}

void ClapPluginInstance::chooseNoteDialect()
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mNotePorts == nullptr || mNotePorts->count == nullptr || mNotePorts->get == nullptr) {
        return;
    }
    mHasNoteInput = mNotePorts->count(mPlugin, true) != 0;
    mHasNoteOutput = mNotePorts->count(mPlugin, false) != 0;
    if (!mHasNoteInput) {
        return;
    }
    clap_note_port_info info{};
    if (!mNotePorts->get(mPlugin, 0, true, &info)) {
        return;
    }
    // The port's preferred dialect is not consulted.
    if ((info.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0) {
        mNoteDialect = CLAP_NOTE_DIALECT_CLAP;
    } else if ((info.supported_dialects & CLAP_NOTE_DIALECT_MIDI_MPE) != 0) {
        mNoteDialect = CLAP_NOTE_DIALECT_MIDI_MPE;
    } else if ((info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0) {
        mNoteDialect = CLAP_NOTE_DIALECT_MIDI;
    } else {
        mNoteDialect = CLAP_NOTE_DIALECT_CLAP;
    }
}

void ClapPluginInstance::updateVoiceInfo()
{
    int32_t const state = getState();
    if (getHandler() == nullptr || (state != STATE_ACTIVE && state != STATE_PROCESSING)) {
        return;
    }
    queryPluginExtensions();
    if (mPlugin == nullptr || mVoiceInfo == nullptr || mVoiceInfo->get == nullptr) {
        return;
    }
    clap_voice_info info{};
    if (!mVoiceInfo->get(mPlugin, &info)) {
        return;
    }
    if (info.voice_count < 1) {
        pluginMisbehaving(mVoiceCountReported, "voice info has a voice_count < 1");
        info.voice_count = 1;
    }
    if (info.voice_capacity < 1) {
        pluginMisbehaving(mVoiceCapacityReported, "voice info has a voice_capacity < 1");
        info.voice_capacity = 1;
    }
    if (info.voice_capacity < info.voice_count) {
        pluginMisbehaving(mVoiceCapacityBelowCountReported, "voice info has a voice_capacity < voice_count");
        info.voice_count = info.voice_capacity;
    }
    bool const overlapping =
        mNoteDialect == CLAP_NOTE_DIALECT_CLAP && (info.flags & CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES) != 0;
    sendNotification(
        new PluginVoiceInfoNotification(toInt32(info.voice_count), toInt32(info.voice_capacity), overlapping));
}

// --- Processing -----------------------------------------------------------------------------------------------

void ClapPluginInstance::createNativeAudioContext(PluginIOState& state)
{
    // The audio context keeps its companion.
    SmartPtr<ClapNativeAudioContext> context(new ClapNativeAudioContext(this, state));
}

int32_t ClapPluginInstance::process(int32_t frames, bool inputActive)
{
    mThreadPoolJobsUsed = 0;
    PluginAudioContext* context = getAudioContext();
    if (context == nullptr || mPlugin == nullptr || mPlugin->process == nullptr) {
        return 0;
    }
    auto* native = static_cast<ClapNativeAudioContext*>(context->getNativeContext());
    ClapEventList* list = getClapThreadEventList(context->getAudioThreadIndex());
    if (native == nullptr || list == nullptr) {
        if (!mNoEventListReported.exchange(true)) {
            logError("CLAP: no event list for the audio thread; the block is not processed");
        }
        return 0;
    }
    // The frame count comes from the engine: kept inside the buffers.
    uint32_t const count = static_cast<uint32_t>(std::clamp(frames, 0, context->getBlockSize()));
    list->clear();
    clap_process& process = native->getProcess();
    process.in_events = list->getInputEvents();
    process.out_events = list->getOutput().getGrowingOutputEvents();
    static ParameterTable const EMPTY;
    // The published table is copied only when it changed: its lock and reference counts
    // would otherwise be paid on every block.
    uint32_t const tableVersion = mParameterTableVersion.load(std::memory_order_acquire);
    if (tableVersion != mProcessParameterTableVersion) {
        mProcessParameterTable = mParameterTable.load();
        mProcessParameterTableVersion = tableVersion;
    }
    ParameterTable const& parameters = mProcessParameterTable ? *mProcessParameterTable : EMPTY;
    // The table stays held until the next change is seen, and with it what the fill reads.
    mPendingInput.context = context;
    mPendingInput.parameters = &parameters;
    mPendingInput.frames = count;
    mPendingInput.noteDialect = static_cast<uint32_t>(mNoteDialect);
    mPendingInput.notes = native->getIOState().hasEventInput() && mHasNoteInput;
    mPendingInput.faults = 0;
    list->deferFill(fillInput, &mPendingInput);
    if (uint8_t const* transport = context->getTransport()) {
        ClapEventConversion::fillTransport(transport, native->getTransport(), process.steady_time);
    }
    process.frames_count = count;
    clap_process_status const status = mPlugin->process(mPlugin, &process);
    if (mGainAdjustmentMetering != nullptr && mGainAdjustmentMetering->get != nullptr) {
        ClapEventConversion::writeGainAdjustment(mGainAdjustmentMetering->get(mPlugin), *context);
    }
    ClapEventConversion::OutputReport report;
    ClapEventConversion::writeOutputEvents(list->getOutput(), parameters, *context, report);
    list->cancelFill(); // an input the plug-in never read is never converted
    if (list->hasFillFailed() && !mInputFillFailedReported.exchange(true)) {
        logError("CLAP: the input events of a block did not fit in memory; the plug-in got the first ones");
    }
    reportBlockFaults(mPendingInput.faults, report, list->getOutput().takeRejections());
    return ClapEventConversion::blockResult(status, inputActive, getEditorWindow() != nullptr);
}

void ClapPluginInstance::fillInput(void* pending, ClapEventList& list)
{
    auto& input = *static_cast<PendingInput*>(pending);
    if (input.notes) {
        input.faults = ClapEventConversion::pushInputEvents(*input.context, input.frames, input.noteDialect, list);
    }
    ClapEventConversion::pushParameterChanges(*input.context, input.frames, *input.parameters, list);
}

void ClapPluginInstance::reportBlockFaults(uint32_t inputFaults, ClapEventConversion::OutputReport const& report,
                                           uint32_t rejections)
{
    if ((inputFaults & ClapEventConversion::FAULT_UNKNOWN_EXPRESSION_KIND) != 0 &&
        !mUnknownExpressionReported.exchange(true)) {
        // The engine's fault, not the plug-in's: logged once, the event skipped.
        logError("CLAP: skipped a note expression of an unknown kind from the engine");
    }
    if ((report.faults & ClapEventConversion::FAULT_UNSORTED_OUTPUT) != 0 && !mUnsortedOutputReported.load()) {
        pluginMisbehaving(mUnsortedOutputReported, String(StringBuilder("Plugin produced output events which are not "
                                                                        "sorted: ")
                                                              .append(report.unsortedTime)
                                                              .append(" came after ")
                                                              .append(report.unsortedPrevious)));
    }
    if (rejections == 0) {
        return;
    }
    if ((rejections & ClapEventQueue::REJECTED_TOO_LARGE) != 0) {
        pluginMisbehaving(mOversizedEventReported, "Plugin pushed an output event larger than the host accepts");
    }
    if ((rejections & ClapEventQueue::REJECTED_TOO_SHORT) != 0) {
        pluginMisbehaving(mShortEventReported, "Plugin pushed an output event shorter than its type");
    }
    if ((rejections & ClapEventQueue::REJECTED_NO_PAYLOAD) != 0) {
        pluginMisbehaving(mSysexWithoutPayloadReported, "Plugin pushed a SysEx output event without its bytes");
    }
    if ((rejections & ClapEventQueue::REJECTED_NO_MEMORY) != 0) {
        pluginMisbehaving(mOutputMemoryReported, "Plugin output events could not be stored: out of memory");
    }
}

// --- Parameters ---------------------------------------------------------------------------------------------

ClapEventConversion::ParameterRange const* ClapPluginInstance::ParameterTable::findByListIndex(uint32_t listIndex) const
{
    return listIndex < mByListIndex.size() && mHasDescription[listIndex] ? &mByListIndex[listIndex] : nullptr;
}

bool ClapPluginInstance::ParameterTable::findById(clap_id id, int32_t& listIndex, double& minimum,
                                                  double& maximum) const
{
    auto const found = mListIndexById.find(id);
    if (found == mListIndexById.end()) {
        return false;
    }
    ClapEventConversion::ParameterRange const& parameter = mByListIndex[static_cast<size_t>(found->second)];
    listIndex = found->second;
    minimum = parameter.minimum;
    maximum = parameter.maximum;
    return true;
}

void ClapPluginInstance::publishParameterTable()
{
    auto table = std::make_shared<ParameterTable>();
    std::vector<SmartPtr<PluginParameterInfo>> const& parameters = getParameters();
    table->mByListIndex.resize(parameters.size());
    table->mHasDescription.resize(parameters.size(), false);
    for (size_t listIndex = 0; listIndex < parameters.size(); ++listIndex) {
        int32_t const position = parameters[listIndex]->mPluginIndex;
        if (position < 0 || static_cast<size_t>(position) >= mParamInfos.size()) {
            continue;
        }
        table->mByListIndex[listIndex] =
            ClapEventConversion::ParameterRange::of(mParamInfos[static_cast<size_t>(position)]);
        table->mHasDescription[listIndex] = true;
        table->mListIndexById.emplace(parameters[listIndex]->mId, static_cast<int32_t>(listIndex));
    }
    mParameterTable.store(std::move(table));
    mParameterTableVersion.fetch_add(1, std::memory_order_release);
}

bool ClapPluginInstance::hasUsableParams() const
{
    return mPlugin != nullptr && mParams != nullptr && mParams->count != nullptr && mParams->get_info != nullptr &&
           mParams->get_value != nullptr && mParams->value_to_text != nullptr && mParams->text_to_value != nullptr;
}

void ClapPluginInstance::scanParameters()
{
    queryPluginExtensions();
    if (!hasUsableParams()) {
        return;
    }
    uint32_t count = mParams->count(mPlugin);
    if (count > MAX_PARAMETERS) {
        logError(String(StringBuilder("Plugin ")
                            .append(getName())
                            .append(" reports more parameter than Tonvik can manage: ")
                            .append(count)
                            .append(". Shrinking the parameter count to: ")
                            .append("65535")));
        count = MAX_PARAMETERS;
    }
    setPluginParameterCount(static_cast<int32_t>(count));
    mParamInfos.resize(count);
    std::unordered_set<clap_id> seen;
    for (uint32_t position = 0; position < count; ++position) {
        if (!mParams->get_info(mPlugin, position, &mParamInfos[position])) {
            continue;
        }
        clap_id const id = mParamInfos[position].id;
        if (!seen.insert(id).second) {
            pluginMisbehaving(mDuplicateParameterIdReported,
                              String(StringBuilder("The param id ").append(id).append(" is not unique")));
            continue;
        }
        addParameter(createParameterInfo(static_cast<int32_t>(position), id));
    }
}

void ClapPluginInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    if (!hasUsableParams() || parameter.mPluginIndex < 0 ||
        static_cast<size_t>(parameter.mPluginIndex) >= mParamInfos.size()) {
        return;
    }
    clap_param_info& info = mParamInfos[static_cast<size_t>(parameter.mPluginIndex)];
    clap_param_info scratch{};
    if (mParams->get_info(mPlugin, static_cast<uint32_t>(parameter.mPluginIndex), &scratch)) {
        info = scratch;
    }
    bool const stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    bool const toggle = stepped && info.min_value == 0.0 && info.max_value == 1.0;
    // A bypass parameter keeps the defaults it was made with.
    if ((info.flags & CLAP_PARAM_IS_BYPASS) != 0) {
        return;
    }
    std::vector<String> valueNames;
    if (stepped) {
        for (double value : ClapParameterValues::valueNamePoints(info)) {
            char text[32] = {};
            if (mParams->value_to_text(mPlugin, info.id, value, text, sizeof text)) {
                valueNames.push_back(ClapPlugin::decodeText(text, sizeof text));
            } else {
                valueNames.emplace_back();
            }
        }
    }
    String const name = ClapPlugin::decodeText(info.name, sizeof info.name);
    updateParameterInfo(parameter, name, name, String(), String(), (info.flags & CLAP_PARAM_IS_READONLY) != 0,
                        (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, toggle, stepped,
                        ClapParameterValues::toInt32(info.min_value), ClapParameterValues::toInt32(info.max_value),
                        ClapParameterValues::normalize(info.default_value, info), std::move(valueNames));
    parameter.mIsModulatable = (info.flags & CLAP_PARAM_IS_MODULATABLE) != 0;
    parameter.mIsPolyModulatable =
        (info.flags & CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID) != 0 ||
        ((info.flags & CLAP_PARAM_IS_MODULATABLE_PER_KEY) != 0 && (info.flags & CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL) != 0);
}

bool ClapPluginInstance::findDescription(uint32_t id, clap_param_info& info)
{
    if (isParameterListValid()) {
        if (PluginParameterInfo* parameter = findParameterById(id)) {
            size_t const position = static_cast<size_t>(parameter->mPluginIndex);
            if (parameter->mPluginIndex >= 0 && position < mParamInfos.size()) {
                info = mParamInfos[position];
                return true;
            }
        }
    }
    // get_info is addressed by position: search the positions for the id.
    uint32_t const count = std::min(mParams->count(mPlugin), MAX_PARAMETERS);
    for (uint32_t position = 0; position < count; ++position) {
        clap_param_info scratch{};
        if (mParams->get_info(mPlugin, position, &scratch) && scratch.id == id) {
            info = scratch;
            return true;
        }
    }
    return false;
}

double ClapPluginInstance::getParameterValue(uint32_t id)
{
    queryPluginExtensions();
    if (!hasUsableParams()) {
        return 0.0;
    }
    clap_param_info info{};
    if (!findDescription(id, info)) {
        return 0.0;
    }
    double value = 0.0;
    if (!mParams->get_value(mPlugin, id, &value)) {
        return 0.0;
    }
    return ClapParameterValues::normalize(value, info);
}

double ClapPluginInstance::getParameterValueFromText(PluginParameterInfo& parameter, String const& text)
{
    queryPluginExtensions();
    if (!hasUsableParams()) {
        return 0.0;
    }
    std::string const utf8 = text.getStdString();
    double value = 0.0;
    if (!mParams->text_to_value(mPlugin, parameter.mId, utf8.c_str(), &value)) {
        return parameter.mDefaultValue;
    }
    size_t const position = static_cast<size_t>(parameter.mPluginIndex);
    if (parameter.mPluginIndex < 0 || position >= mParamInfos.size()) {
        return 0.0;
    }
    return ClapParameterValues::normalize(value, mParamInfos[position]);
}

String ClapPluginInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    return getParameterValueTextForValue(parameter, getValidatedParameterValue(parameter.mId));
}

String ClapPluginInstance::getParameterValueTextForValue(PluginParameterInfo& parameter, double value)
{
    queryPluginExtensions();
    size_t const position = static_cast<size_t>(parameter.mPluginIndex);
    if (!hasUsableParams() || parameter.mPluginIndex < 0 || position >= mParamInfos.size()) {
        return String();
    }
    double const plain = ClapParameterValues::denormalize(value, mParamInfos[position]);
    char text[256] = {};
    if (!mParams->value_to_text(mPlugin, parameter.mId, plain, text, sizeof text)) {
        return String();
    }
    text[sizeof text - 1] = 0;
    return decodeUtf8(text, sizeof text);
}

void ClapPluginInstance::setParameterMappingIndication(uint32_t id, bool mapped, uint8_t red, uint8_t green,
                                                       uint8_t blue, String const& label, String const& description)
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mParamIndication == nullptr || mParamIndication->set_mapping == nullptr ||
        mParamIndication->set_automation == nullptr) {
        return;
    }
    clap_color const color{255, red, green, blue};
    std::string const labelText = label.getStdString();
    std::string const descriptionText = description.getStdString();
    mParamIndication->set_mapping(mPlugin, id, mapped, &color, labelText.c_str(), descriptionText.c_str());
}

void ClapPluginInstance::setParameterAutomationIndication(uint32_t id, int32_t automationState, uint8_t red,
                                                          uint8_t green, uint8_t blue)
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mParamIndication == nullptr || mParamIndication->set_mapping == nullptr ||
        mParamIndication->set_automation == nullptr) {
        return;
    }
    clap_color const color{255, red, green, blue};
    mParamIndication->set_automation(mPlugin, id, static_cast<uint32_t>(automationState), &color);
}

void ClapPluginInstance::clapParamsRescan(clap_host const* host, clap_param_rescan_flags flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    instance->checkMainThread("clap_host_params.rescan");
    if ((flags & CLAP_PARAM_RESCAN_ALL) != 0) {
        int32_t const state = instance->getState();
        if (state == STATE_ACTIVE || state == STATE_PROCESSING) {
            // The audio thread keeps reading the table of the list it was given.
            instance->pluginMisbehaving(instance->mRescanAllWhileActiveReported,
                                        "plugin called clap_host_params.rescan(CLAP_PARAM_RESCAN_ALL) while activated");
        }
        instance->parameterListChanged();
    } else if ((flags & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT | CLAP_PARAM_RESCAN_INFO)) != 0) {
        instance->parameterValuesChanged();
    }
}

void ClapPluginInstance::clapParamsClear(clap_host const* host, clap_id id, clap_param_clear_flags flags)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    instance->checkMainThread("clap_host_params.clear");
    bool const modulations = (flags & (CLAP_PARAM_CLEAR_ALL | CLAP_PARAM_CLEAR_MODULATIONS)) != 0;
    bool const automations = (flags & (CLAP_PARAM_CLEAR_ALL | CLAP_PARAM_CLEAR_AUTOMATIONS)) != 0;
    SmartPtr<ClapPluginInstance> self(instance);
    // The parameter list belongs to the main thread.
    instance->runOnMainThread([self, id, modulations, automations] {
        if (PluginParameterInfo* parameter = self->findParameterById(id)) {
            self->clearParameterReferences(parameter->mPluginIndex, modulations, automations);
        }
    });
}

void ClapPluginInstance::clapParamsRequestFlush(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return;
    }
    if (instance->isMarkedAudioThread()) {
        instance->pluginMisbehaving(
            instance->mFlushOnAudioThreadReported,
            "plugin called clap_host_params.request_flush() on the AudioThread which implies that the plugin is "
            "either being called in clap_plugin.process() or being called by clap_plugin_params.flush().");
        return;
    }
    switch (instance->getState()) {
    case STATE_ACTIVE:
    case STATE_PROCESSING:
        clapRequestProcess(host);
        break;
    case STATE_INACTIVE:
        if (instance->isMainThread()) {
            instance->flushParameters();
        } else {
            SmartPtr<ClapPluginInstance> self(instance);
            instance->getPluginHost()->postToMainThread([self] { clapParamsRequestFlush(&self->mHost); });
        }
        break;
    default: // shut down
        break;
    }
}

void ClapPluginInstance::flushParameters()
{
    if (mPlugin == nullptr || mParams == nullptr || mParams->flush == nullptr) {
        return;
    }
    ClapEventQueue input(FLUSH_QUEUE_CAPACITY, FLUSH_QUEUE_OFFSETS, FLUSH_MAX_EVENT_SIZE);
    ClapEventQueue output(FLUSH_QUEUE_CAPACITY, FLUSH_QUEUE_OFFSETS, FLUSH_MAX_EVENT_SIZE);
    mParams->flush(mPlugin, input.getInputEvents(), output.getGrowingOutputEvents());
    for (uint32_t i = 0; i < output.size(); ++i) {
        clap_event_header const* header = output.get(i);
        if (header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE ||
            header->size < sizeof(clap_event_param_value)) {
            continue;
        }
        auto const* event = reinterpret_cast<clap_event_param_value const*>(header);
        PluginParameterInfo* parameter = findParameterById(event->param_id);
        size_t const position = parameter != nullptr ? static_cast<size_t>(parameter->mPluginIndex) : 0;
        if (parameter == nullptr || parameter->mPluginIndex < 0 || position >= mParamInfos.size()) {
            continue;
        }
        pluginChangedNormalizedValue(parameter->mPluginIndex, event->param_id,
                                     ClapParameterValues::normalize(event->value, mParamInfos[position]));
    }
}

// --- State and presets (not handled yet) ---------------------------------------------------------------------

ClapStateFile ClapPluginInstance::stateFile()
{
    queryPluginExtensions();
    return ClapStateFile(mPlugin, mState, mPresetLoad, String(mPluginId), &mLastPluginError);
}

void ClapPluginInstance::loadPresetFile(String const& path)
{
    stateFile().loadPreset(path);
}

void ClapPluginInstance::savePresetFile(String const& path)
{
    stateFile().save(path);
}

void ClapPluginInstance::saveState(base::core::OutputStream& out)
{
    stateFile().write(out);
}

void ClapPluginInstance::loadState(base::core::InputStream& in)
{
    stateFile().read(in);
}
