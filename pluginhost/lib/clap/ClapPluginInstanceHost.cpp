// What a CLAP plug-in calls on its host: the clap_host callbacks, the callbacks of the
// core extensions (threads, log, state, latency, ports, thread pool) and every host
// extension table the host offers. The tables are shared by all instances; each
// callback finds its instance through host_data. The callbacks of the other extensions
// live beside the concern they serve (the editor, note names, timers, undo, ...).
#include "clap/ClapPluginInstance.h"

#include <cstring>

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"

using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;

namespace {

using Instance = ClapPluginInstance;

// The initialisers of these tables are positional: the callbacks must stand in the order of the
// function pointers in the CLAP structs. Swapping two of the same signature, such as the
// main-thread and audio-thread checks here, would still compile. The tables have static storage
// because a plug-in keeps the pointer that clapGetExtension() returns.
constexpr clap_host_thread_check THREAD_CHECK = {Instance::clapIsMainThread, Instance::clapIsAudioThread};
constexpr clap_host_log LOG = {Instance::clapLog};
constexpr clap_host_state STATE = {Instance::clapStateMarkDirty};
constexpr clap_host_latency LATENCY = {Instance::clapLatencyChanged};
constexpr clap_host_thread_pool THREAD_POOL = {Instance::clapThreadPoolRequestExec};
constexpr clap_host_params PARAMS = {Instance::clapParamsRescan, Instance::clapParamsClear,
                                     Instance::clapParamsRequestFlush};
constexpr clap_host_audio_ports AUDIO_PORTS = {Instance::clapAudioPortsIsRescanFlagSupported,
                                               Instance::clapAudioPortsRescan};
constexpr clap_host_note_ports NOTE_PORTS = {Instance::clapNotePortsSupportedDialects, Instance::clapNotePortsRescan};
constexpr clap_host_note_name NOTE_NAME = {Instance::clapNoteNameChanged};
constexpr clap_host_remote_controls REMOTE_CONTROLS = {Instance::clapRemoteControlsChanged,
                                                       Instance::clapRemoteControlsSuggestPage};
constexpr clap_host_voice_info VOICE_INFO = {Instance::clapVoiceInfoChanged};
constexpr clap_host_gui GUI = {Instance::clapGuiResizeHintsChanged, Instance::clapGuiRequestResize,
                               Instance::clapGuiRequestShow, Instance::clapGuiRequestHide, Instance::clapGuiClosed};
constexpr clap_host_timer_support TIMER_SUPPORT = {Instance::clapRegisterTimer, Instance::clapUnregisterTimer};
constexpr clap_host_posix_fd_support POSIX_FD_SUPPORT = {Instance::clapRegisterFd, Instance::clapModifyFd,
                                                         Instance::clapUnregisterFd};
constexpr clap_host_undo UNDO = {Instance::clapUndoBeginChange, Instance::clapUndoCancelChange,
                                  Instance::clapUndoChangeMade,  Instance::clapUndoRequestUndo,
                                  Instance::clapUndoRequestRedo, Instance::clapUndoSetWantsContextUpdates};
constexpr clap_host_track_info TRACK_INFO = {Instance::clapTrackInfoGet};
// Start, stop, continue and pause share one signature, so the compiler would not notice if two of
// them changed places.
constexpr clap_host_transport_control TRANSPORT_CONTROL = {
    Instance::clapTransportRequestStart,      Instance::clapTransportRequestStop,
    Instance::clapTransportRequestContinue,   Instance::clapTransportRequestPause,
    Instance::clapTransportRequestTogglePlay, Instance::clapTransportRequestJump,
    Instance::clapTransportRequestLoopRegion, Instance::clapTransportRequestToggleLoop,
    Instance::clapTransportRequestEnableLoop, Instance::clapTransportRequestRecord,
    Instance::clapTransportRequestToggleRecord};
constexpr clap_host_scratch_memory SCRATCH_MEMORY = {Instance::clapScratchMemoryReserve,
                                                     Instance::clapScratchMemoryAccess};
constexpr clap_host_mini_curve_display MINI_CURVE_DISPLAY = {Instance::clapMiniCurveDisplayGetHints,
                                                             Instance::clapMiniCurveDisplaySetDynamic,
                                                             Instance::clapMiniCurveDisplayChanged};
// Offered under both of the extension's names.
constexpr clap_host_context_menu CONTEXT_MENU = {Instance::clapContextMenuPopulate, Instance::clapContextMenuPerform,
                                                 Instance::clapContextMenuCanPopup, Instance::clapContextMenuPopup};

// The table is an untyped pointer because each extension has its own struct. The plug-in casts it
// back according to the id, so the compiler cannot check that the id and table of a row belong
// together.
struct HostExtension {
    char const* id;
    void const* table;
};

// The extensions the host offers, by the ids a plug-in asks for; any other id answers null.
constexpr HostExtension HOST_EXTENSIONS[] = {
    {CLAP_EXT_THREAD_CHECK, &THREAD_CHECK},
    {CLAP_EXT_LOG, &LOG},
    {CLAP_EXT_STATE, &STATE},
    {CLAP_EXT_LATENCY, &LATENCY},
    {CLAP_EXT_THREAD_POOL, &THREAD_POOL},
    {CLAP_EXT_PARAMS, &PARAMS},
    {CLAP_EXT_AUDIO_PORTS, &AUDIO_PORTS},
    {CLAP_EXT_NOTE_PORTS, &NOTE_PORTS},
    {CLAP_EXT_NOTE_NAME, &NOTE_NAME},
    {CLAP_EXT_REMOTE_CONTROLS, &REMOTE_CONTROLS},
    {CLAP_EXT_REMOTE_CONTROLS_DRAFT, &REMOTE_CONTROLS},
    {CLAP_EXT_VOICE_INFO, &VOICE_INFO},
    {CLAP_EXT_GUI, &GUI},
    {CLAP_EXT_TIMER_SUPPORT, &TIMER_SUPPORT},
    {CLAP_EXT_POSIX_FD_SUPPORT, &POSIX_FD_SUPPORT},
    {CLAP_EXT_UNDO, &UNDO},
    {CLAP_EXT_TRACK_INFO, &TRACK_INFO},
    {CLAP_EXT_TRACK_INFO_DRAFT, &TRACK_INFO},
    {CLAP_EXT_TRANSPORT_CONTROL, &TRANSPORT_CONTROL},
    {CLAP_EXT_SCRATCH_MEMORY, &SCRATCH_MEMORY},
    {CLAP_EXT_MINI_CURVE_DISPLAY, &MINI_CURVE_DISPLAY},
    {CLAP_EXT_CONTEXT_MENU, &CONTEXT_MENU},
    {CLAP_EXT_CONTEXT_MENU_DRAFT, &CONTEXT_MENU},
};

} // namespace

// --- clap_host callbacks ------------------------------------------------------------------------------

void const* ClapPluginInstance::clapGetExtension(clap_host const* host, char const* id)
{
    ClapPluginInstance* instance = fromHost(host);
    // A null id is turned away here because strcmp() below must not be given one.
    if (instance == nullptr || id == nullptr) {
        return nullptr;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    // Asking for the undo extension is itself taken as the sign that the plug-in wants the host's
    // undo. This function sets the mark and does not clear it.
    if (std::strcmp(id, CLAP_EXT_UNDO) == 0) {
        instance->mPluginWantsHostUndo = true;
    }
    // Ids are compared by content, since the plug-in's string lives at another address than the
    // host's. An id with a draft variant has two rows: a plug-in asking for
    // CLAP_EXT_REMOTE_CONTROLS_DRAFT passes over the row of the final id and gets the same
    // REMOTE_CONTROLS table from the next one.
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
    // CLAP lets a plug-in request a restart from any thread, while activating and deactivating
    // belong to the main thread, hence the hop.
    instance->runOnMainThread([self] { self->requestRestartProcessing(false); });
}

// On the main thread the request is handled at once. From other threads requests are merged: of
// three calls made before the main thread gets to run, the first finds the pending mark false and
// posts, and the other two find it true and return.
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
        // Cleared before the request is handled, so one that arrives meanwhile posts anew.
        // Clearing it afterwards could swallow that request.
        self->mProcessRequestPending.store(false);
        self->requestProcessOnMainThread();
    });
}

void ClapPluginInstance::requestProcessOnMainThread()
{
    // The state is tested when the request is handled, because the instance may have shut down
    // while it waited in the queue.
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
    // A null plugin is no error at this point: the request may come from inside create_plugin,
    // before mPlugin is known. It passes both tests below and ends up in the queue.
    clap_plugin const* plugin = instance->mPlugin;
    if (plugin != nullptr && plugin->on_main_thread == nullptr) {
        instance->pluginMisbehaving(instance->mNoOnMainThreadReported,
                                    "Plugin called clap_host.request_callback() but clap_plugin.on_main_thread is null");
        return;
    }
    // At once only on the main thread outside create_plugin, init and on_main_thread:
    // a plug-in that asks again from its callback would otherwise recurse without end.
    if (instance->isMainThread() && plugin != nullptr && !instance->mInInit && !instance->mInOnMainThread) {
        // A request_callback() made from inside on_main_thread() sees this flag and goes to the
        // queue, to run after the present call has returned.
        instance->mInOnMainThread = true;
        plugin->on_main_thread(plugin);
        instance->mInOnMainThread = false;
        return;
    }
    // Merges requests as mProcessRequestPending does: while one callback waits, further requests
    // return here.
    if (instance->mCallbackPending.exchange(true)) {
        return;
    }
    SmartPtr<ClapPluginInstance> self(instance);
    instance->getPluginHost()->postToMainThread([self] {
        // Cleared before on_main_thread() runs, so a request made inside that callback posts a
        // fresh one and is not taken for the one now running.
        self->mCallbackPending.store(false);
        // Read again, as mPlugin may have been set or cleared since the request was made.
        clap_plugin const* plugin = self->mPlugin;
        if (plugin == nullptr) {
            return;
        }
        // Repeats the earlier test for a request that was queued while the plugin was still null
        // and so could not be checked then.
        if (plugin->on_main_thread == nullptr) {
            self->pluginMisbehaving(self->mNoOnMainThreadReported,
                                    "Plugin called clap_host.request_callback() but clap_plugin.on_main_thread is null");
            return;
        }
        // Set on the queued path as well; without it a nested request would run on_main_thread()
        // directly, one level deeper each time.
        self->mInOnMainThread = true;
        plugin->on_main_thread(plugin);
        self->mInOnMainThread = false;
    });
}

// --- Host extensions: threads, log, state, latency, ports, thread pool ---------------------------------

bool ClapPluginInstance::clapIsMainThread(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    return instance != nullptr && instance->isMainThread();
}

// Goes by a mark, not by excluding the main thread: a thread that is neither main nor marked gets
// false from both checks.
bool ClapPluginInstance::clapIsAudioThread(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    return instance != nullptr && instance->isMarkedAudioThread();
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
    // The two misbehaving severities are logged as errors, though unlike CLAP_LOG_ERROR they do
    // not set mLastPluginError below.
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
    // Constructing the String checks the encoding and may throw. The exception has to be caught
    // here because the caller is the plug-in, reached through a C interface that exceptions must
    // not cross.
    try {
        text = String(message);
    } catch (base::core::Exception const&) {
        instance->logError("plugin tried to log with invalid UTF-8");
        return;
    }
    instance->logMessage(mapped, text);
    // The last error is kept for calls on the main thread alone, so this function does not write
    // the member from other threads. Messages from those are still logged.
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
    // The extension pointers are queried first, as the plug-in may announce a latency before
    // anything else has needed mLatency.
    instance->queryPluginExtensions();
    if (instance->mPlugin == nullptr || instance->mLatency == nullptr || instance->mLatency->get == nullptr) {
        instance->pluginMisbehaving(instance->mLatencyWithoutExtensionReported,
                                    "plugin repored latency change without implementing latency interface");
        return;
    }
    // Read on the calling thread; the lambda carries the value, not the extension pointer, to the
    // main thread.
    int32_t const latency = toInt32(instance->mLatency->get(instance->mPlugin));
    SmartPtr<ClapPluginInstance> self(instance);
    // The bus snapshot and the change marks belong to the main thread.
    instance->runOnMainThread([self, latency] {
        PluginIOState* current = self->getIOState();
        // With no snapshot yet the latency counts as changed. If the snapshot holds 256, a
        // reported 256 does nothing, while 512 leads to latencyChanged().
        if (self->getState() != STATE_SHUT_DOWN && (current == nullptr || current->getLatency() != latency)) {
            self->latencyChanged();
        }
    });
}

// Can say yes to every flag because clapAudioPortsRescan() treats whatever is not a name change as
// a change of the buses.
bool ClapPluginInstance::clapAudioPortsIsRescanFlagSupported(clap_host const*, uint32_t)
{
    return true;
}

// Splits the flags into two independent parts. With the names and channel count flags both set,
// the first branch marks the names and the second, after masking out the names bit, still sees the
// channel count and calls ioBusesChanged(). A value of zero does nothing.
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
    // The answer is the same for every instance, so a failed lookup or a call on the wrong thread
    // does not change it. MIDI 2 is not in the mask.
    return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
}

// The flags are ignored: whatever changed, the note dialect is chosen again. A call on the wrong
// thread is not refused but carried over to the main thread.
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
        // The plug-in may be gone by the time the posted call runs.
        if (self->mPlugin != nullptr) {
            self->chooseNoteDialect();
        }
    });
}

bool ClapPluginInstance::clapThreadPoolRequestExec(clap_host const* host, uint32_t taskCount)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    // Runs on the calling thread without a post, because the plug-in waits for its tasks to be
    // done. In CLAP, false tells it that the host did not run them and it must do so itself.
    return instance->requestExec(taskCount);
}
