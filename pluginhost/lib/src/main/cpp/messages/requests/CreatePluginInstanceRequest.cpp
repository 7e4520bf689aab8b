#include "plugin/messages/requests/CreatePluginInstanceRequest.h"

#include <new>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

char const* const CREATE_FAILED = "Could not create plugin instance";
char const* const LOAD_STATE_FAILED = "Could not load initial plug-in state";
char const* const ACTIVATE_FAILED = "Could not activate plug-in";

// The settings the audio context is later built for: refused here, where the engine
// still gets an answer, rather than in a step whose failure would end the host.
String checkAudioSettings(int32_t sampleRate, int32_t maxBlockSize)
{
    if (sampleRate <= 0) {
        return String(StringBuilder("Invalid sample rate: ").append(sampleRate));
    }
    if (maxBlockSize < 1 || maxBlockSize > SharedAudioBlock::MAX_FRAMES) {
        return String(StringBuilder("Invalid maximum block size: ").append(maxBlockSize));
    }
    return String();
}

} // namespace

void CreatePluginInstanceRequest::appendArguments(StringBuilder& builder) const
{
    builder.appendArgument("_pluginLocation", _pluginLocation);
    builder.appendArgument("_presetName", _presetName);
    builder.appendArgument("_pluginId", _pluginId);
    builder.appendArgument("_undoHistoryFilePath", _undoHistoryFilePath);
    builder.appendArgument("_undoStateId", static_cast<unsigned int>(_undoStateId));
    builder.appendArgument("_isUndoStateMoreRecentThanSavedState", _isUndoStateMoreRecentThanSavedState);
}

SmartPtr<PluginHostReply> CreatePluginInstanceRequest::readReply(base::core::InputStream& in)
{
    return SmartPtr<PluginHostReply>(new CreatePluginInstanceReply(in));
}

void CreatePluginInstanceRequest::run(PluginHost& host)
{
    bool const hasUndoHistoryFile = !_undoHistoryFilePath.isEmpty();
    bool const recoverFromUndoHistory = _isUndoStateMoreRecentThanSavedState;

    // A request made in process without a connection binds to the host's.
    PluginHostProxyHandler* const handler = getHandler() != nullptr ? getHandler() : host.getHandler();
    if (handler == nullptr) {
        replyWithError(String(StringBuilder(CREATE_FAILED).append(": No connection to bind the instance to")));
        return;
    }
    // The engine accepts the worker pipe of the index after any answer, so the audio
    // thread starts before anything can fail; only an index that names no block is
    // refused first.
    if (_audioThreadIndex != -1) {
        try {
            handler->startAudioThread(_audioThreadIndex);
        } catch (base::core::Exception const& e) {
            replyWithError(CREATE_FAILED, e);
            return;
        }
    }
    String const settingsError = checkAudioSettings(_sampleRate, _maxBlockSize);
    if (!settingsError.isEmpty()) {
        replyWithError(String(StringBuilder(CREATE_FAILED).append(": ").append(settingsError)));
        return;
    }

    SmartPtr<PluginInstance> instance;
    try {
        instance =
            host.createPluginInstance({_pluginInstanceId, _pluginApiType, _pluginLocation, _pluginId, _sampleRate,
                                       _maxBlockSize, _realtime, _adapterValue, _adapterText1, _adapterText2});
    } catch (base::core::Exception const& e) {
        replyWithError(CREATE_FAILED, e);
        return;
    }

    instance->beginHostChange();
    // A history file that cannot be used leaves the instance without undo (logged);
    // a state to recover is then refused by the instance, so the preset is loaded.
    bool restored = false;
    if (hasUndoHistoryFile) {
        instance->initUndoHistory(_undoHistoryFilePath);
        // What the plug-in reports while it settles asks for no complete undo state.
        instance->suppressCompleteStateFor(250);
    }
    if (hasUndoHistoryFile && recoverFromUndoHistory) {
        restored = instance->recoverStateFromUndoHistory(_undoStateId);
    }
    if (!loadInitialState(host, *instance, restored)) {
        return;
    }
    instance->applyPendingRealtime();
    try {
        instance->activate();
    } catch (base::core::Exception const& e) {
        failCreatedInstance(host, *instance, ACTIVATE_FAILED, e.getMessage());
        return;
    }
    if (!bindAndReply(host, *instance, *handler, restored)) {
        return;
    }
    instance->sendInitialNotifications();
}

bool CreatePluginInstanceRequest::loadInitialState(PluginHost& host, PluginInstance& instance, bool restored)
{
    if (restored || _presetName.isEmpty()) {
        return true;
    }
    base::core::log(String(), base::core::LogSeverity::Info,
                    String(StringBuilder("PluginHost: Loading initial plugin state: ").append(_presetName)));
    bool const wasLoadingPreset = instance.isLoadingPreset();
    bool const wasHostChange = instance.isHostChangeInProgress();
    instance.setLoadingPreset(true);
    instance.beginHostChange();
    auto restoreFlags = [&] {
        if (!wasLoadingPreset) {
            instance.setLoadingPreset(false);
        }
        if (!wasHostChange) {
            instance.endHostChange();
        }
    };
    // The history records nothing of the load; afterwards the plug-in is in none of
    // its states.
    PluginUndoHistory* const history = instance.getUndoHistory();
    if (history != nullptr) {
        history->enterRestoringMode();
    }
    try {
        instance.loadPresetFile(_presetName);
        instance.parameterValuesChanged();
        if (history != nullptr) {
            history->leaveRestoringMode();
        }
    } catch (base::core::Exception const& e) {
        restoreFlags();
        failCreatedInstance(host, instance, LOAD_STATE_FAILED, e.getMessage());
        return false;
    }
    restoreFlags();
    return true;
}

bool CreatePluginInstanceRequest::bindAndReply(PluginHost& host, PluginInstance& instance,
                                               PluginHostProxyHandler& handler, bool restored)
{
    // A failure here (a plug-in's exception, or no memory for a huge channel count)
    // would otherwise leave a half-bound instance behind or end the host.
    try {
        instance.onCreatedAndActivated();
        instance.finishInitialization(handler);
        instance.endHostChange();
        SmartPtr<CreatePluginInstanceReply> reply(new CreatePluginInstanceReply(instance));
        reply->getInstanceState()->setUndoRestoreInProgress(restored);
        queueReply(SmartPtr<PluginHostReply>(reply.get()));
    } catch (base::core::Exception const& e) {
        failCreatedInstance(host, instance, ACTIVATE_FAILED, e.getMessage());
        return false;
    } catch (std::bad_alloc const&) {
        failCreatedInstance(host, instance, ACTIVATE_FAILED, String("Out of memory"));
        return false;
    }
    return true;
}

void CreatePluginInstanceRequest::failCreatedInstance(PluginHost& host, PluginInstance& instance, char const* context,
                                                      String const& message)
{
    replyWithError(String(StringBuilder(context).append(": ").append(message)));
    host.destroyPluginInstance(instance);
}
