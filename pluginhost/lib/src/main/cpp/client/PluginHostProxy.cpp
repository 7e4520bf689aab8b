/*
 * Turns calls from the application into request objects for a plug-in host, sends them in batches
 * and routes what comes back. A request that expects a reply is first recorded in
 * mRequestsAwaitingReply, then queued in mPendingRequests, which is flushed at once or later by
 * flushAllDeferredRequests. Responses enter through processResponses, move to the executor and end
 * at a reply handler or at the instance's notification listener. mSendMutex guards the queue,
 * mMutex the awaited requests and the listeners; handlers and listeners are called without mMutex
 * held.
 */
#include "plugin/client/PluginHostProxy.h"

#include <algorithm>
#include <utility>

#include "base/core/IOException.h"
#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/PluginHostErrorReply.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/SynchronousReplyToPluginNotificationRequest.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "plugin/messages/requests/BeginOrEndTouchParameterFromApplicationRequest.h"
#include "plugin/messages/requests/CheckIsRespondingRequest.h"
#include "plugin/messages/requests/ComputeParameterNormalizedValueFromTextRequest.h"
#include "plugin/messages/requests/ComputeParameterTextFromNormalizedValueRequest.h"
#include "plugin/messages/requests/CreatePluginInstanceRequest.h"
#include "plugin/messages/requests/CreatedContextMenuRequest.h"
#include "plugin/messages/requests/DestroyPluginInstanceRequest.h"
#include "plugin/messages/requests/EditorWindowRequests.h"
#include "plugin/messages/requests/InvokeDebugActionPluginRequest.h"
#include "plugin/messages/requests/MiniCurveDisplayFetchDataRequest.h"
#include "plugin/messages/requests/MiniCurveDisplayIsObservedRequest.h"
#include "plugin/messages/requests/ParameterAdjustedFromApplicationRequest.h"
#include "plugin/messages/requests/ParameterIsModulatedRequest.h"
#include "plugin/messages/requests/ParameterIsNoLongerModulatedRequest.h"
#include "plugin/messages/requests/PingRequest.h"
#include "plugin/messages/requests/PresetRequests.h"
#include "plugin/messages/requests/ReadyToRestartProcessingRequest.h"
#include "plugin/messages/requests/SetAudioInputBusActiveStateRequest.h"
#include "plugin/messages/requests/SetChannelColorRequest.h"
#include "plugin/messages/requests/SetChannelIdRequest.h"
#include "plugin/messages/requests/SetChannelIndexRequest.h"
#include "plugin/messages/requests/SetChannelNameRequest.h"
#include "plugin/messages/requests/SetChannelPurposeRequest.h"
#include "plugin/messages/requests/SetCurrentProgramRequest.h"
#include "plugin/messages/requests/SetIsChannelSelectedRequest.h"
#include "plugin/messages/requests/SetIsChannelVisibleRequest.h"
#include "plugin/messages/requests/SetIsComputerKeyboardNoteInputEnabledRequest.h"
#include "plugin/messages/requests/SetIsCursorChannelRequest.h"
#include "plugin/messages/requests/SetParameterAutomationIndicationRequest.h"
#include "plugin/messages/requests/SetParameterMappingIndicationRequest.h"
#include "plugin/messages/requests/SetPluginProjectLocationRequest.h"
#include "plugin/messages/requests/SetPluginRealtimeRequest.h"
#include "plugin/messages/requests/SetRealtimeRequest.h"
#include "plugin/messages/requests/ShutdownRequest.h"
#include "plugin/messages/requests/UndoRequests.h"
#include "plugin/messages/requests/UnloadPluginRequest.h"
#include "plugin/messages/requests/UpdateHardwareChannelMappingRequest.h"
#include "plugin/window/PluginWindow.h"

using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// Guards the static list below. It may be taken while mSendMutex is held, and mLifeMutex may be
// taken while it is held; taking them in another order could deadlock.
base::core::Mutex PluginHostProxy::sDeferredMutex;
// Plain pointers without a reference, so waiting for a flush does not keep a proxy alive; a proxy
// has to leave the list before it is deleted.
std::vector<PluginHostProxy*> PluginHostProxy::sProxiesWithDeferredRequests;

PluginHostProxy::PluginHostProxy(PluginHostProxyExecutor* executor) : mExecutor(executor)
{
    // Runs for every proxy that is built, so repeated registration has to be harmless.
    PluginHostRequest::registerAll();
    PluginHostNotification::registerAll();
}

PluginHostProxy::~PluginHostProxy()
{
    // doDeleteObject has done this already, but a request sent while releaseProxy ran may have put
    // the proxy back on the list. Erasing an absent entry does nothing.
    unregisterForDeferredFlush();
}

// Reached when the last reference is dropped. The count is checked again under mLifeMutex, because
// retainUnlessReleased may have raised it from 0 to 1 in between; once mReleased is set, that
// method hands out no further reference.
void PluginHostProxy::doDeleteObject()
{
    {
        LockGuard guard(mLifeMutex);
        if (getRefCount() > 0) {
            // A thread that held a plain pointer took a reference meanwhile; its
            // release comes back here.
            return;
        }
        mReleased = true;
        // The release's own reference: references taken while releasing never bring
        // the count back to 0.
        incrementRefCount();
    }
    // mLifeMutex has been let go by now: flushAllDeferredRequests takes sDeferredMutex first and
    // mLifeMutex second, so holding both here in reverse would risk a deadlock.
    unregisterForDeferredFlush();
    // Has to precede the delete: a virtual call made from ~PluginHostProxy would no longer reach
    // the subclass.
    releaseProxy();
    delete this;
}

SmartPtr<PluginHostProxy> PluginHostProxy::retainUnlessReleased()
{
    // Meant for callers that hold only a plain pointer, such as the deferred list and
    // LocalPluginHostProxyHandler. They need a lock of their own, one that the release also takes,
    // so that the object still exists when they call.
    LockGuard guard(mLifeMutex);
    if (mReleased) {
        return nullptr;
    }
    return SmartPtr<PluginHostProxy>(this);
}

// --- Builders ------------------------------------------------------------------------

template <class Request>
SmartPtr<Request> PluginHostProxy::build()
{
    // mHandler is set by the subclass constructor, as in LocalPluginHostProxy, so requests can be
    // built only after that.
    return SmartPtr<Request>(new Request(mHandler.get()));
}

template <class Request>
SmartPtr<Request> PluginHostProxy::buildFor(int32_t instanceId)
{
    SmartPtr<Request> request = build<Request>();
    request->setPluginInstanceId(instanceId);
    return request;
}

template <class Request>
SmartPtr<Request> PluginHostProxy::buildForParameter(int32_t instanceId, uint32_t paramId)
{
    SmartPtr<Request> request = buildFor<Request>(instanceId);
    request->setParamId(paramId);
    return request;
}

// For requests that carry one value and have no reply handler. Value is deduced from the argument,
// so setValue is called with exactly the type the caller passed.
template <class Request, class Value>
void PluginHostProxy::sendValue(int32_t instanceId, Value const& value)
{
    SmartPtr<Request> request = buildFor<Request>(instanceId);
    request->setValue(value);
    sendRequest(request, nullptr);
}

// Returns the new id without waiting for the host, whose reply goes to replyHandler; -1 means that
// prepareAudioThread failed and no create request was sent. The id is chosen here, not by the
// host, so the caller can use it in further calls straight away.
int32_t PluginHostProxy::createPluginInstance(int32_t formatId, String const& pluginLocation, String const& pluginId,
                                              String const& presetName, String const& undoHistoryFilePath,
                                              uint32_t undoStateId, bool isUndoStateMoreRecentThanSavedState,
                                              int32_t sampleRate, int32_t maxBlockSize, bool realtime,
                                              int32_t adapterValue, String const& adapterText1,
                                              String const& adapterText2,
                                              SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler,
                                              PluginHostNotificationListener* listener)
{
    int32_t const audioThreadIndex = prepareAudioThread(replyHandler);
    if (audioThreadIndex == FAILED) {
        return -1;
    }
    int32_t const instanceId = mNextPluginInstanceId++;
    SmartPtr<CreatePluginInstanceRequest> request = build<CreatePluginInstanceRequest>();
    request->_pluginInstanceId = instanceId;
    // The format id must lie between 0 and 255, since only its low 8 bits are kept: 257 would
    // become 1.
    request->_pluginApiType = static_cast<uint8_t>(formatId);
    request->_pluginLocation = pluginLocation;
    request->_pluginId = pluginId;
    request->_presetName = presetName;
    request->_undoHistoryFilePath = undoHistoryFilePath;
    request->_undoStateId = undoStateId;
    request->_isUndoStateMoreRecentThanSavedState = isUndoStateMoreRecentThanSavedState;
    request->_sampleRate = sampleRate;
    request->_maxBlockSize = maxBlockSize;
    request->_realtime = realtime;
    request->_adapterValue = adapterValue;
    request->_adapterText1 = adapterText1;
    request->_adapterText2 = adapterText2;
    request->_audioThreadIndex = audioThreadIndex;
    {
        LockGuard guard(mMutex);
        // The listener travels through this field: addRequestAwaitingReply moves it into the entry
        // of the next request that expects a reply and clears the field. It becomes active only
        // when handleResponse sees the CreatePluginInstanceReply.
        mListenerOfNextAwaitedRequest = listener;
    }
    sendRequest(request, replyHandler);
    return instanceId;
}

void PluginHostProxy::setRealtime(bool isRealtime, SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    SmartPtr<SetRealtimeRequest> request = build<SetRealtimeRequest>();
    request->_isRealtime = isRealtime;
    sendRequest(request, replyHandler);
}

void PluginHostProxy::setPluginRealtime(int32_t instanceId, bool realtime)
{
    sendValue<SetPluginRealtimeRequest>(instanceId, realtime);
}

void PluginHostProxy::setAudioInputBusActiveState(int32_t instanceId, int32_t audioInputBusIndex, bool activeState)
{
    SmartPtr<SetAudioInputBusActiveStateRequest> request = buildFor<SetAudioInputBusActiveStateRequest>(instanceId);
    request->_audioInputBusIndex = audioInputBusIndex;
    request->_activeState = activeState;
    sendRequest(request, nullptr);
}

void PluginHostProxy::readyToRestartProcessing(int32_t instanceId,
                                               SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    sendRequest(buildFor<ReadyToRestartProcessingRequest>(instanceId), replyHandler);
}

void PluginHostProxy::setChannelName(int32_t instanceId, String const& value)
{
    sendValue<SetChannelNameRequest>(instanceId, value);
}

void PluginHostProxy::setChannelId(int32_t instanceId, String const& value)
{
    sendValue<SetChannelIdRequest>(instanceId, value);
}

void PluginHostProxy::setIsChannelSelected(int32_t instanceId, bool value)
{
    sendValue<SetIsChannelSelectedRequest>(instanceId, value);
}

void PluginHostProxy::setIsChannelVisible(int32_t instanceId, bool value)
{
    sendValue<SetIsChannelVisibleRequest>(instanceId, value);
}

void PluginHostProxy::setIsCursorChannel(int32_t instanceId, bool value)
{
    sendValue<SetIsCursorChannelRequest>(instanceId, value);
}

void PluginHostProxy::setChannelIndex(int32_t instanceId, int32_t value)
{
    sendValue<SetChannelIndexRequest>(instanceId, value);
}

void PluginHostProxy::setChannelColor(int32_t instanceId, int32_t value)
{
    sendValue<SetChannelColorRequest>(instanceId, value);
}

void PluginHostProxy::setChannelPurpose(int32_t instanceId, int32_t value)
{
    sendValue<SetChannelPurposeRequest>(instanceId, value);
}

void PluginHostProxy::updateHardwareChannelMapping(int32_t instanceId, int32_t inputLeft, int32_t inputRight)
{
    SmartPtr<UpdateHardwareChannelMappingRequest> request = buildFor<UpdateHardwareChannelMappingRequest>(instanceId);
    request->_inputLeft = inputLeft;
    request->_inputRight = inputRight;
    sendRequest(request, nullptr);
}

void PluginHostProxy::openGUI(int32_t instanceId, int64_t parentWindowHandle, String const& windowTitle,
                              bool isWindowPositionKnown, int32_t x, int32_t y, bool isWindowSizeKnown, int32_t width,
                              int32_t height, double displayScalingFactor, int32_t displayX, int32_t displayY,
                              int32_t displayWidth, int32_t displayHeight)
{
    SmartPtr<OpenGUIRequest> request = buildFor<OpenGUIRequest>(instanceId);
    request->_parentWindowHandle = parentWindowHandle;
    request->_windowTitle = windowTitle;
    request->_isWindowPositionKnown = isWindowPositionKnown;
    request->_x = x;
    request->_y = y;
    // The size is passed on only if the caller knows it and both sides pass isValidSize. One bad
    // side discards both, and the request keeps its initial size fields.
    if (isWindowSizeKnown && PluginWindow::isValidSize(width) && PluginWindow::isValidSize(height)) {
        request->_isWindowSizeKnown = true;
        request->_width = width;
        request->_height = height;
    }
    request->_displayScalingFactor = displayScalingFactor;
    request->_displayX = displayX;
    request->_displayY = displayY;
    request->_displayWidth = displayWidth;
    request->_displayHeight = displayHeight;
    sendRequest(request, nullptr);
}

void PluginHostProxy::showGUI(int32_t instanceId)
{
    sendRequest(buildFor<ShowGUIRequest>(instanceId), nullptr);
}

void PluginHostProxy::hideGUI(int32_t instanceId)
{
    sendRequest(buildFor<HideGUIRequest>(instanceId), nullptr);
}

void PluginHostProxy::setWindowTitle(int32_t instanceId, String const& title)
{
    sendValue<SetWindowTitleRequest>(instanceId, title);
}

void PluginHostProxy::closeGUI(int32_t instanceId)
{
    sendRequest(buildFor<CloseGUIRequest>(instanceId), nullptr);
}

void PluginHostProxy::setParameterMappingIndication(int32_t instanceId, uint32_t paramId, bool isMapped, uint8_t red,
                                                    uint8_t green, uint8_t blue, String const& label,
                                                    String const& description)
{
    SmartPtr<SetParameterMappingIndicationRequest> request =
        buildForParameter<SetParameterMappingIndicationRequest>(instanceId, paramId);
    request->setIndication(isMapped, red, green, blue, label, description);
    sendRequest(request, nullptr);
}

void PluginHostProxy::setParameterAutomationIndication(int32_t instanceId, uint32_t paramId, int32_t automationState,
                                                       uint8_t red, uint8_t green, uint8_t blue)
{
    SmartPtr<SetParameterAutomationIndicationRequest> request =
        buildForParameter<SetParameterAutomationIndicationRequest>(instanceId, paramId);
    request->setIndication(automationState, red, green, blue);
    sendRequest(request, nullptr);
}

void PluginHostProxy::parameterIsModulated(int32_t instanceId, uint32_t paramId, double value)
{
    SmartPtr<ParameterIsModulatedRequest> request = buildForParameter<ParameterIsModulatedRequest>(instanceId, paramId);
    request->setValue(value);
    sendRequest(request, nullptr);
}

void PluginHostProxy::parameterIsNoLongerModulated(int32_t instanceId, uint32_t paramId)
{
    sendRequest(buildForParameter<ParameterIsNoLongerModulatedRequest>(instanceId, paramId), nullptr);
}

void PluginHostProxy::loadPreset(int32_t instanceId, String const& presetPath,
                                 SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    SmartPtr<LoadPresetRequest> request = buildFor<LoadPresetRequest>(instanceId);
    request->setPresetPath(presetPath);
    sendRequest(request, replyHandler);
}

void PluginHostProxy::savePreset(int32_t instanceId, String const& presetPath,
                                 SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    SmartPtr<SavePresetRequest> request = buildFor<SavePresetRequest>(instanceId);
    request->setPresetPath(presetPath);
    sendRequest(request, replyHandler);
}

void PluginHostProxy::setCurrentProgram(int32_t instanceId, int32_t programIndex)
{
    SmartPtr<SetCurrentProgramRequest> request = buildFor<SetCurrentProgramRequest>(instanceId);
    request->setProgramIndex(programIndex);
    sendRequest(request, nullptr);
}

void PluginHostProxy::computeParameterTextFromNormalizedValue(int32_t instanceId, uint32_t paramId,
                                                              double normalizedValue,
                                                              SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    SmartPtr<ComputeParameterTextFromNormalizedValueRequest> request =
        buildForParameter<ComputeParameterTextFromNormalizedValueRequest>(instanceId, paramId);
    request->setNormalizedValue(normalizedValue);
    sendRequest(request, replyHandler);
}

void PluginHostProxy::computeParameterNormalizedValueFromText(int32_t instanceId, uint32_t paramId,
                                                              String const& value,
                                                              SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    SmartPtr<ComputeParameterNormalizedValueFromTextRequest> request =
        buildForParameter<ComputeParameterNormalizedValueFromTextRequest>(instanceId, paramId);
    request->setValue(value);
    sendRequest(request, replyHandler);
}

void PluginHostProxy::activateAppGUI()
{
    sendRequest(build<ActivateAppGUIRequest>(), nullptr);
}

void PluginHostProxy::deactivateAppGUI()
{
    sendRequest(build<DeactivateAppGUIRequest>(), nullptr);
}

// The awaited requests and the listener go first, so handlers hear onCancelled and late replies
// find nothing to match. Were the destroy request sent first and awaiting a reply, the removal
// could sweep up its entry too. Requests still in mPendingRequests are not removed; they leave
// ahead of the destroy request.
void PluginHostProxy::destroyPluginInstance(int32_t instanceId)
{
    removePendingRequestsFor(instanceId);
    sendRequest(buildFor<DestroyPluginInstanceRequest>(instanceId), nullptr);
}

// Unlike destroyPluginInstance, this leaves the listener and the awaited requests of the instance
// in place.
void PluginHostProxy::unloadPlugin(int32_t instanceId, SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    sendRequest(buildFor<UnloadPluginRequest>(instanceId), replyHandler);
}

void PluginHostProxy::miniCurveDisplayFetchData(int32_t instanceId)
{
    sendRequest(buildFor<MiniCurveDisplayFetchDataRequest>(instanceId), nullptr);
}

void PluginHostProxy::miniCurveDisplayIsObserved(int32_t instanceId, bool observed)
{
    sendValue<MiniCurveDisplayIsObservedRequest>(instanceId, observed);
}

void PluginHostProxy::setPluginProjectLocation(int32_t instanceId, std::vector<PluginProjectLocationElement>& elements)
{
    SmartPtr<SetPluginProjectLocationRequest> request = buildFor<SetPluginProjectLocationRequest>(instanceId);
    request->setElements(elements);
    // The caller's own vector is emptied, so its contents must not be relied on after the call.
    elements.clear();
    sendRequest(request, nullptr);
}

void PluginHostProxy::invokeDebugAction(int32_t instanceId, String const& debugActionName)
{
    SmartPtr<InvokeDebugActionPluginRequest> request = buildFor<InvokeDebugActionPluginRequest>(instanceId);
    request->setDebugActionName(debugActionName);
    sendRequest(request, nullptr);
}

void PluginHostProxy::setIsComputerKeyboardNoteInputEnabled(bool enabled)
{
    SmartPtr<SetIsComputerKeyboardNoteInputEnabledRequest> request = build<SetIsComputerKeyboardNoteInputEnabledRequest>();
    request->setEnabled(enabled);
    sendRequest(request, nullptr);
}

void PluginHostProxy::createdContextMenu(int32_t instanceId, SmartPtr<ContextMenuInfo> const& menu)
{
    // Takes id, menu and handler in its constructor, so it is made without buildFor.
    sendRequest(SmartPtr<CreatedContextMenuRequest>(new CreatedContextMenuRequest(instanceId, menu, mHandler.get())),
                nullptr);
}

void PluginHostProxy::restorePluginUndoState(int32_t instanceId, int32_t undoStateId,
                                             SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    SmartPtr<RestorePluginUndoStateRequest> request = buildFor<RestorePluginUndoStateRequest>(instanceId);
    request->setValue(undoStateId);
    sendRequest(request, replyHandler);
}

void PluginHostProxy::setUndoName(int32_t instanceId, String const& value)
{
    sendValue<SetUndoNameRequest>(instanceId, value);
}

void PluginHostProxy::setCanUndo(int32_t instanceId, bool value)
{
    sendValue<SetCanUndoRequest>(instanceId, value);
}

void PluginHostProxy::setRedoName(int32_t instanceId, String const& value)
{
    sendValue<SetRedoNameRequest>(instanceId, value);
}

void PluginHostProxy::setCanRedo(int32_t instanceId, bool value)
{
    sendValue<SetCanRedoRequest>(instanceId, value);
}

void PluginHostProxy::beginTouchParameterFromApplication(int32_t instanceId, uint32_t paramId)
{
    SmartPtr<BeginOrEndTouchParameterFromApplicationRequest> request =
        buildForParameter<BeginOrEndTouchParameterFromApplicationRequest>(instanceId, paramId);
    // Begin and end share one request class and differ in this flag alone;
    // endTouchParameterFromApplication passes false.
    request->setIsBegin(true);
    sendRequest(request, nullptr);
}

void PluginHostProxy::parameterAdjustedFromApplication(int32_t instanceId, uint32_t paramId, double newValue,
                                                       double oldValue)
{
    SmartPtr<ParameterAdjustedFromApplicationRequest> request =
        buildForParameter<ParameterAdjustedFromApplicationRequest>(instanceId, paramId);
    request->setValues(newValue, oldValue);
    sendRequest(request, nullptr);
}

void PluginHostProxy::endTouchParameterFromApplication(int32_t instanceId, uint32_t paramId)
{
    SmartPtr<BeginOrEndTouchParameterFromApplicationRequest> request =
        buildForParameter<BeginOrEndTouchParameterFromApplicationRequest>(instanceId, paramId);
    request->setIsBegin(false);
    sendRequest(request, nullptr);
}

void PluginHostProxy::ping(SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    sendRequest(build<PingRequest>(), replyHandler);
}

// The handler has to accept onReply(nullptr): handleResponses takes arriving responses as a sign
// that the host responds, and completes the outstanding checks without waiting for their own
// replies.
void PluginHostProxy::checkIsResponding(SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    sendRequest(build<CheckIsRespondingRequest>(), replyHandler);
}

void PluginHostProxy::shutdown()
{
    // The catch covers an IOException from a flush made during this call. Should the request be
    // left for the deferred flush, an error shows up there instead.
    try {
        sendRequest(build<ShutdownRequest>(), nullptr);
    } catch (base::core::IOException const&) {
        // The host is gone already.
    }
}

// --- Sending ---------------------------------------------------------------------------

void PluginHostProxy::sendRequest(SmartPtr<PluginHostRequest> const& request,
                                  SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    // Responses may be handled before this call returns, and a handler may drop the last outside
    // reference to the proxy. Declared before the guard below, self is released after mSendMutex
    // is unlocked, so the mutex is not destroyed while locked.
    SmartPtr<PluginHostProxy> self(this);
    SmartPtr<PluginHostRequest> held(request);
    if (request->expectsReply()) {
        // Recorded before anything is sent: a host in the same process may answer from within
        // sendRequests, and handleResponse drops a reply that has no entry.
        addRequestAwaitingReply(request, replyHandler);
    }
    if (request->isSynchronousReplyToNotification()) {
        // When getLocalPluginHost returns null, the answer takes the normal way through the queue
        // below.
        if (PluginHost* host = getLocalPluginHost()) {
            // The host's main thread waits for this answer inside a host event; it is
            // handed over instead of queued behind that event.
            auto& reply = static_cast<SynchronousReplyToPluginNotificationRequest&>(*request);
            host->deliverSynchronousAnswer(reply.getReplyObject());
            return;
        }
    }
    // Held across the sending as well, so batches from two threads leave one after the other.
    // flushPendingRequests locks it again on the same thread, so the mutex has to be recursive.
    LockGuard guard(mSendMutex);
    // With A and B queued, an immediate C makes two batches, [A, B] and [C]; a D that only skips
    // the deferred flush leaves together with them as [A, B, D]. An ordinary request stays queued.
    bool const sendsImmediately = request->sendsImmediately();
    if (sendsImmediately) {
        // Earlier requests leave in a batch of their own.
        flushPendingRequests();
    }
    mPendingRequests.push_back(request);
    if (sendsImmediately || request->skipsDeferredFlush()) {
        flushPendingRequests();
        return;
    }
    // The flag keeps the proxy on the list once, however many requests queue up;
    // flushPendingRequests resets it, so the next request queued after that registers again.
    if (!mIsRegisteredForDeferredFlush) {
        mIsRegisteredForDeferredFlush = true;
        LockGuard listGuard(sDeferredMutex);
        sProxiesWithDeferredRequests.push_back(this);
    }
}

// Changes only the list; mIsRegisteredForDeferredFlush is guarded by mSendMutex and reset by
// flushPendingRequests.
void PluginHostProxy::unregisterForDeferredFlush()
{
    LockGuard guard(sDeferredMutex);
    std::erase(sProxiesWithDeferredRequests, this);
}

void PluginHostProxy::flushPendingRequests()
{
    LockGuard guard(mSendMutex);
    // Deregistered before sending, so a request queued while the batch goes out can register the
    // proxy afresh.
    if (mIsRegisteredForDeferredFlush) {
        unregisterForDeferredFlush();
        mIsRegisteredForDeferredFlush = false;
    }
    if (mPendingRequests.empty()) {
        return;
    }
    // Taken out first: a failure report while sending may build requests again.
    std::vector<SmartPtr<PluginHostRequest>> batch;
    batch.swap(mPendingRequests);
    // An exception from here goes to the caller. The batch is out of the queue by then, while its
    // awaited entries stay until failAwaitedRequests or a removal clears them.
    sendRequests(batch);
}

void PluginHostProxy::flushAllDeferredRequests()
{
    // Collected first, flushed later: flushPendingRequests takes mSendMutex and then
    // sDeferredMutex, so calling it with the list locked would reverse that order, and it would
    // erase from the list being walked. The references keep the proxies alive in between.
    std::vector<SmartPtr<PluginHostProxy>> proxies;
    {
        LockGuard guard(sDeferredMutex);
        for (PluginHostProxy* proxy : sProxiesWithDeferredRequests) {
            if (SmartPtr<PluginHostProxy> retained = proxy->retainUnlessReleased()) {
                proxies.push_back(retained);
            }
        }
    }
    for (SmartPtr<PluginHostProxy> const& proxy : proxies) {
        proxy->flushPendingRequests();
    }
}

void PluginHostProxy::addRequestAwaitingReply(SmartPtr<PluginHostRequest> const& request,
                                              SmartPtr<PluginHostAsyncReplyHandler> const& replyHandler)
{
    LockGuard guard(mMutex);
    // An entry is made even without a reply handler. Its reference keeps the request alive, which
    // matters because handleResponse compares addresses, and the address of a deleted request
    // could be used again.
    AwaitedRequest awaited{request, replyHandler, nullptr, {}};
    if (mListenerOfNextAwaitedRequest != nullptr) {
        awaited.listener = mListenerOfNextAwaitedRequest;
        awaited.listenerObject = &mListenerOfNextAwaitedRequest->asObject();
        mListenerOfNextAwaitedRequest = nullptr;
    }
    mRequestsAwaitingReply.push_back(std::move(awaited));
    // Listed a second time so that completeCancelledRequests can find the checks. A request left
    // here after its awaited entry is gone does no harm, since each one is looked up again there.
    if (dynamic_cast<CheckIsRespondingRequest*>(request.get()) != nullptr) {
        mCheckIsRespondingRequests.push_back(request);
    }
}

std::size_t PluginHostProxy::getAwaitedRequestCount()
{
    LockGuard guard(mMutex);
    return mRequestsAwaitingReply.size();
}

std::size_t PluginHostProxy::getPendingRequestCount()
{
    // Waits while another thread is sending, since mSendMutex is held during sendRequests.
    LockGuard guard(mSendMutex);
    return mPendingRequests.size();
}

// --- Instances and listeners -----------------------------------------------------------

void PluginHostProxy::removePendingRequestsFor(int32_t instanceId)
{
    // Works on requests that await a reply, in spite of the name; mPendingRequests is not touched.
    // Handlers are gathered under the lock and called after it, so onCancelled does not run with
    // mMutex held.
    std::vector<SmartPtr<PluginHostAsyncReplyHandler>> cancelled;
    SmartPtr<base::core::Object> listenerObject; // released after the lock
    {
        LockGuard guard(mMutex);
        std::erase_if(mRequestsAwaitingReply, [&](AwaitedRequest const& awaited) {
            if (!awaited.request->isForPluginInstance(instanceId)) {
                return false;
            }
            if (awaited.replyHandler) {
                cancelled.push_back(awaited.replyHandler);
            }
            std::erase(mCheckIsRespondingRequests, awaited.request);
            return true;
        });
        // A negative id, such as the -1 of a failed createPluginInstance, skips the listener map;
        // it is matched against the awaited requests only.
        if (instanceId >= 0) {
            auto found = mNotificationListeners.find(instanceId);
            if (found != mNotificationListeners.end()) {
                listenerObject = std::move(found->second.object);
                mNotificationListeners.erase(found);
            }
        }
    }
    for (SmartPtr<PluginHostAsyncReplyHandler> const& handler : cancelled) {
        handler->onCancelled();
    }
}

void PluginHostProxy::registerNotificationListener(int32_t instanceId, PluginHostNotificationListener* listener)
{
    // Declared before the guard, so it is destroyed after the unlock: the replaced listener's
    // destructor may run here and must not do so with mMutex held.
    SmartPtr<base::core::Object> previous;
    LockGuard guard(mMutex);
    // Adds an entry or replaces the one for this id. A null listener leaves an entry with a null
    // pointer, which handleResponses skips.
    ListenerEntry& entry = mNotificationListeners[instanceId];
    previous = std::move(entry.object);
    entry.listener = listener;
    entry.object = listener != nullptr ? SmartPtr<base::core::Object>(&listener->asObject()) : nullptr;
}

// --- Responses ------------------------------------------------------------------------

bool PluginHostProxy::isOnExecutorThread()
{
    // Without an executor, runOnExecutor calls the closure on the calling thread, so whichever
    // thread asks counts as the right one.
    return mExecutor == nullptr || mExecutor->isExecutorThread();
}

void PluginHostProxy::runOnExecutor(std::function<void()>&& closure)
{
    if (mExecutor == nullptr) {
        closure();
    } else {
        mExecutor->execute(std::move(closure));
    }
}

void PluginHostProxy::processResponses(std::vector<SmartPtr<PluginHostResponse>> const& responses)
{
    if (responses.empty()) {
        return;
    }
    // The closure holds a copy of the vector and a reference to the proxy, because it may run
    // after this method has returned and the caller has let go of both.
    runOnExecutor([self = SmartPtr<PluginHostProxy>(this), responses] { self->handleResponses(responses); });
}

void PluginHostProxy::handleResponses(std::vector<SmartPtr<PluginHostResponse>> const& responses)
{
    // Responses of whatever kind show that the host is alive, so outstanding checks are completed
    // first. If the batch holds a check's own reply, handleResponse then finds no entry for it and
    // ignores it.
    completeCancelledRequests();
    // Responses are handled in order, and the listener is looked up anew for each notification.
    // With a CreatePluginInstanceReply for id 5 followed by a notification for 5, the first
    // installs the listener that the second is given to.
    for (SmartPtr<PluginHostResponse> const& response : responses) {
        if (!response->isNotification()) {
            handleResponse(static_cast<PluginHostReply*>(response.get()));
            continue;
        }
        auto& notification = static_cast<PluginHostNotification&>(*response);
        PluginHostNotificationListener* listener = nullptr;
        SmartPtr<base::core::Object> keepAlive; // for the duration of the call
        {
            // The lock covers the lookup only, so handleNotification can call
            // registerNotificationListener or destroyPluginInstance without mMutex being held
            // around it.
            LockGuard guard(mMutex);
            auto found = mNotificationListeners.find(notification.getPluginInstanceId());
            if (found != mNotificationListeners.end()) {
                listener = found->second.listener;
                keepAlive = found->second.object;
            }
        }
        if (listener != nullptr) {
            listener->handleNotification(notification);
        }
    }
}

// The reply is matched by the identity of its request object. The entry is removed under the lock,
// before the handler runs, so a second reply to the same request is ignored and the handler is
// free to send new requests.
void PluginHostProxy::handleResponse(PluginHostReply* reply)
{
    SmartPtr<PluginHostAsyncReplyHandler> handler;
    SmartPtr<base::core::Object> previousListener; // released after the lock
    {
        LockGuard guard(mMutex);
        auto found = std::find_if(mRequestsAwaitingReply.begin(), mRequestsAwaitingReply.end(),
                                  [reply](AwaitedRequest const& awaited) { return awaited.request.get() == reply->getRequest(); });
        if (found == mRequestsAwaitingReply.end()) {
            // Answered, cancelled or completed without a reply already.
            return;
        }
        handler = found->replyHandler;
        auto* created = dynamic_cast<CreatePluginInstanceReply*>(reply);
        // The listener given to createPluginInstance takes effect here, before the reply handler
        // runs, and replaces one registered for the same id meanwhile. With a reply of another
        // type it is dropped together with the entry.
        if (created != nullptr && found->listener != nullptr) {
            ListenerEntry& entry = mNotificationListeners[created->getInstanceId()];
            previousListener = std::move(entry.object);
            entry.listener = found->listener;
            entry.object = found->listenerObject;
        }
        mRequestsAwaitingReply.erase(found);
    }
    if (!handler) {
        return;
    }
    // isError decides the cast, so it may be true only for a PluginHostErrorReply.
    if (reply->isError()) {
        handler->onError(static_cast<PluginHostErrorReply*>(reply)->getErrorMessage());
    } else {
        handler->onReply(reply);
    }
}

void PluginHostProxy::completeCancelledRequests()
{
    // Despite the name, these requests end as a success: their handlers get onReply with a null
    // reply. A request that was answered or removed before has no awaited entry and is passed
    // over.
    std::vector<SmartPtr<PluginHostAsyncReplyHandler>> completed;
    {
        LockGuard guard(mMutex);
        for (SmartPtr<PluginHostRequest> const& request : mCheckIsRespondingRequests) {
            auto found = std::find_if(mRequestsAwaitingReply.begin(), mRequestsAwaitingReply.end(),
                                      [&request](AwaitedRequest const& awaited) { return awaited.request == request; });
            if (found != mRequestsAwaitingReply.end()) {
                if (found->replyHandler) {
                    completed.push_back(found->replyHandler);
                }
                mRequestsAwaitingReply.erase(found);
            }
        }
        mCheckIsRespondingRequests.clear();
    }
    for (SmartPtr<PluginHostAsyncReplyHandler> const& handler : completed) {
        handler->onReply(nullptr);
    }
}

void PluginHostProxy::failAwaitedRequests(String const& message)
{
    // The whole list is swapped out, so a late reply finds no entry, and requests sent by the
    // onError handlers go into the fresh list and are not failed in this pass.
    std::vector<AwaitedRequest> failed;
    {
        LockGuard guard(mMutex);
        failed.swap(mRequestsAwaitingReply);
        mCheckIsRespondingRequests.clear();
    }
    for (AwaitedRequest const& awaited : failed) {
        if (awaited.replyHandler) {
            awaited.replyHandler->onError(message);
        }
    }
}

// Reply handlers hear onError before the listeners are dropped; with the reason "exit" they
// receive "Plugin host died: exit". The listeners are not told here, and later notifications find
// no entry. Requests in mPendingRequests are left alone.
void PluginHostProxy::pluginHostDied(String const& reason)
{
    failAwaitedRequests(String(StringBuilder("Plugin host died: ").append(reason)));
    std::unordered_map<int32_t, ListenerEntry> listeners; // released after the lock
    LockGuard guard(mMutex);
    listeners.swap(mNotificationListeners);
}
