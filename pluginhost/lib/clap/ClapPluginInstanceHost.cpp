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

int32_t toInt32(uint32_t value)
{
    return static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
}

} // namespace

clap_host_undo const ClapPluginInstance::UNDO_EXTENSION = {
    ClapPluginInstance::clapUndoBeginChange, ClapPluginInstance::clapUndoCancelChange,
    ClapPluginInstance::clapUndoChangeMade,  ClapPluginInstance::clapUndoRequestUndo,
    ClapPluginInstance::clapUndoRequestRedo, ClapPluginInstance::clapUndoSetWantsContextUpdates,
};

clap_host_mini_curve_display const ClapPluginInstance::MINI_CURVE_DISPLAY_EXTENSION = {
    ClapPluginInstance::clapMiniCurveDisplayGetHints, ClapPluginInstance::clapMiniCurveDisplaySetDynamic,
    ClapPluginInstance::clapMiniCurveDisplayChanged};

clap_host_scratch_memory const ClapPluginInstance::SCRATCH_MEMORY_EXTENSION = {
    ClapPluginInstance::clapScratchMemoryReserve, ClapPluginInstance::clapScratchMemoryAccess};

clap_host_track_info const ClapPluginInstance::TRACK_INFO_EXTENSION = {ClapPluginInstance::clapTrackInfoGet};

clap_host_context_menu const CLAP_HOST_CONTEXT_MENU = {
    ClapPluginInstance::clapContextMenuPopulate, ClapPluginInstance::clapContextMenuPerform,
    ClapPluginInstance::clapContextMenuCanPopup, ClapPluginInstance::clapContextMenuPopup};

namespace ClapTimerSupport {

clap_host_timer_support const HOST_TIMER_SUPPORT = {ClapPluginInstance::clapRegisterTimer,
                                                    ClapPluginInstance::clapUnregisterTimer};
clap_host_posix_fd_support const HOST_POSIX_FD_SUPPORT = {
    ClapPluginInstance::clapRegisterFd, ClapPluginInstance::clapModifyFd, ClapPluginInstance::clapUnregisterFd};

} // namespace ClapTimerSupport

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
