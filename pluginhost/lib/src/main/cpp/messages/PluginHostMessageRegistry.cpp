#include "plugin/messages/PluginHostMessageRegistry.h"

#include <cstring>

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/messages/requests/BeginOrEndTouchParameterFromApplicationRequest.h"
#include "plugin/messages/requests/ComputeParameterNormalizedValueFromTextRequest.h"
#include "plugin/messages/requests/ComputeParameterTextFromNormalizedValueRequest.h"
#include "plugin/messages/requests/ParameterAdjustedFromApplicationRequest.h"
#include "plugin/messages/requests/ParameterIsModulatedRequest.h"
#include "plugin/messages/requests/ParameterIsNoLongerModulatedRequest.h"
#include "plugin/messages/requests/SetCurrentProgramRequest.h"
#include "plugin/messages/requests/PresetRequests.h"
#include "plugin/messages/requests/SetParameterAutomationIndicationRequest.h"
#include "plugin/messages/requests/SetParameterMappingIndicationRequest.h"
#include "plugin/messages/requests/CheckIsRespondingRequest.h"
#include "plugin/messages/requests/CreatePluginInstanceRequest.h"
#include "plugin/messages/requests/CreatedContextMenuRequest.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/messages/requests/DestroyPluginInstanceRequest.h"
#include "plugin/messages/requests/EditorWindowRequests.h"
#include "plugin/messages/requests/InvokeDebugActionPluginRequest.h"
#include "plugin/messages/requests/MiniCurveDisplayFetchDataRequest.h"
#include "plugin/messages/requests/MiniCurveDisplayIsObservedRequest.h"
#include "plugin/messages/requests/PingRequest.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"
#include "plugin/messages/notifications/BeginOrEndEditParameterNotification.h"
#include "plugin/messages/notifications/BusNamesChangedNotification.h"
#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"
#include "plugin/messages/notifications/ClearParameterReferencesNotification.h"
#include "plugin/messages/notifications/DefineKeyNamesNotification.h"
#include "plugin/messages/notifications/DefineRemoteControlsNotification.h"
#include "plugin/messages/notifications/HasGainAdjustmentMeteringNotification.h"
#include "plugin/messages/notifications/HasMiniCurveDisplayNotification.h"
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"
#include "plugin/messages/notifications/MiniCurveDisplayIsDynamicNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/PluginCanceledUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"
#include "plugin/messages/notifications/PluginStartedMakingUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/PluginRealtimeAppliedNotification.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"
#include "plugin/messages/notifications/PluginWindowClosedNotification.h"
#include "plugin/messages/notifications/PluginWindowMovedNotification.h"
#include "plugin/messages/notifications/PluginWindowRaisedByUserNotification.h"
#include "plugin/messages/notifications/PluginWindowSizedNotification.h"
#include "plugin/messages/notifications/RequestRedoNotification.h"
#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"
#include "plugin/messages/notifications/RequestUndoNotification.h"
#include "plugin/messages/notifications/SelectMixerChannerNotification.h"
#include "plugin/messages/notifications/SetChannelAccessFlagsNotification.h"
#include "plugin/messages/notifications/SetWantsPluginProjectLocationNotification.h"
#include "plugin/messages/notifications/SetWantsUndoContextUpdatesNotification.h"
#include "plugin/messages/notifications/SuggestRemoteControlsPageNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/messages/notifications/UpdateAllParametersNotification.h"
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"
#include "plugin/messages/notifications/UpdateNotAutomatableParameterValueNotification.h"
#include "plugin/messages/notifications/UpdateParameterNotification.h"
#include "plugin/messages/notifications/UpdateParameterValueDueToUndoOrRedoNotification.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/requests/SetIsComputerKeyboardNoteInputEnabledRequest.h"
#include "plugin/messages/requests/SetPluginProjectLocationRequest.h"
#include "plugin/messages/requests/ShutdownRequest.h"
#include "plugin/messages/requests/UndoRequests.h"
#include "plugin/messages/requests/UnloadPluginRequest.h"
#include "plugin/messages/requests/ReadyToRestartProcessingRequest.h"
#include "plugin/messages/requests/SetAudioInputBusActiveStateRequest.h"
#include "plugin/messages/requests/SetChannelColorRequest.h"
#include "plugin/messages/requests/SetChannelIdRequest.h"
#include "plugin/messages/requests/SetChannelIndexRequest.h"
#include "plugin/messages/requests/SetChannelNameRequest.h"
#include "plugin/messages/requests/SetChannelPurposeRequest.h"
#include "plugin/messages/requests/SetIsChannelSelectedRequest.h"
#include "plugin/messages/requests/SetIsChannelVisibleRequest.h"
#include "plugin/messages/requests/SetIsCursorChannelRequest.h"
#include "plugin/messages/requests/SetPluginRealtimeRequest.h"
#include "plugin/messages/requests/SetRealtimeRequest.h"
#include "plugin/messages/requests/UpdateHardwareChannelMappingRequest.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

using RequestType = PluginHostMessageRegistry::RequestType;
using NotificationType = PluginHostMessageRegistry::NotificationType;

constexpr uint8_t REPLY = RequestType::ExpectsReply;
constexpr uint8_t IMMEDIATE = RequestType::SendsImmediately | RequestType::SkipsDeferredFlush;
constexpr uint8_t FLUSH = RequestType::SkipsDeferredFlush;
constexpr uint8_t RUNS_DEFERRED = RequestType::RunsEvenWhenDeferred;
constexpr uint8_t SYNC_REPLY = RequestType::SynchronousReplyToNotification;

// A class whose family is built is listed with BUILT_*, which needs its header; the
// others are PLANNED_*: their entries hold the id, the name and the flags only.
#define BUILT_REQUEST(Class, flags) RequestType{#Class, &Class::create, &Class::sTypeId, flags, 0}
#define PLANNED_REQUEST(Class, flags) RequestType{#Class, nullptr, nullptr, flags, 0}

// The protocol: the order of this list gives the type ids.
RequestType const REQUEST_TYPES[] = {
    BUILT_REQUEST(CreatePluginInstanceRequest, REPLY | FLUSH),
    BUILT_REQUEST(OpenGUIRequest, 0),
    BUILT_REQUEST(SetWindowTitleRequest, 0),
    BUILT_REQUEST(SetIsChannelSelectedRequest, 0),
    BUILT_REQUEST(SetIsChannelVisibleRequest, 0),
    BUILT_REQUEST(SetChannelNameRequest, 0),
    BUILT_REQUEST(SetChannelIdRequest, 0),
    BUILT_REQUEST(SetIsCursorChannelRequest, 0),
    BUILT_REQUEST(SetChannelColorRequest, 0),
    BUILT_REQUEST(SetChannelPurposeRequest, 0),
    BUILT_REQUEST(SetChannelIndexRequest, 0),
    BUILT_REQUEST(UpdateHardwareChannelMappingRequest, 0),
    BUILT_REQUEST(SetRealtimeRequest, REPLY),
    BUILT_REQUEST(SetPluginRealtimeRequest, 0),
    BUILT_REQUEST(CloseGUIRequest, 0),
    BUILT_REQUEST(ShowGUIRequest, 0),
    BUILT_REQUEST(HideGUIRequest, 0),
    BUILT_REQUEST(SetParameterMappingIndicationRequest, 0),
    BUILT_REQUEST(SetParameterAutomationIndicationRequest, 0),
    BUILT_REQUEST(LoadPresetRequest, REPLY),
    BUILT_REQUEST(SavePresetRequest, REPLY),
    BUILT_REQUEST(SetCurrentProgramRequest, 0),
    BUILT_REQUEST(ComputeParameterTextFromNormalizedValueRequest, REPLY),
    BUILT_REQUEST(ComputeParameterNormalizedValueFromTextRequest, REPLY),
    BUILT_REQUEST(CreatedContextMenuRequest, SYNC_REPLY),
    BUILT_REQUEST(SetAudioInputBusActiveStateRequest, 0),
    BUILT_REQUEST(ReadyToRestartProcessingRequest, REPLY),
    BUILT_REQUEST(UnloadPluginRequest, REPLY | IMMEDIATE),
    BUILT_REQUEST(DestroyPluginInstanceRequest, IMMEDIATE),
    BUILT_REQUEST(InvokeDebugActionPluginRequest, FLUSH),
    BUILT_REQUEST(ShutdownRequest, IMMEDIATE),
    BUILT_REQUEST(PingRequest, REPLY | FLUSH),
    BUILT_REQUEST(CheckIsRespondingRequest, REPLY | RUNS_DEFERRED),
    BUILT_REQUEST(ActivateAppGUIRequest, 0),
    BUILT_REQUEST(DeactivateAppGUIRequest, 0),
    BUILT_REQUEST(SetIsComputerKeyboardNoteInputEnabledRequest, 0),
    BUILT_REQUEST(RestorePluginUndoStateRequest, REPLY),
    BUILT_REQUEST(SetUndoNameRequest, 0),
    BUILT_REQUEST(SetCanUndoRequest, 0),
    BUILT_REQUEST(SetRedoNameRequest, 0),
    BUILT_REQUEST(SetCanRedoRequest, 0),
    BUILT_REQUEST(BeginOrEndTouchParameterFromApplicationRequest, 0),
    BUILT_REQUEST(ParameterAdjustedFromApplicationRequest, 0),
    BUILT_REQUEST(ParameterIsModulatedRequest, 0),
    BUILT_REQUEST(ParameterIsNoLongerModulatedRequest, 0),
    BUILT_REQUEST(SetPluginProjectLocationRequest, 0),
    BUILT_REQUEST(MiniCurveDisplayFetchDataRequest, 0),
    BUILT_REQUEST(MiniCurveDisplayIsObservedRequest, 0),
};

constexpr uint8_t STATE_FIRST = NotificationType::ProcessesStateChangesFirst;
constexpr uint8_t SYNCHRONOUS = NotificationType::Synchronous;

#define BUILT_NOTIFICATION(Class, flags) NotificationType{#Class, &Class::create, &Class::sTypeId, flags, 0}
#define PLANNED_NOTIFICATION(Class, flags) NotificationType{#Class, nullptr, nullptr, flags, 0}

// Two of these are notifications although their names end in "Request", and
// "SelectMixerChannerNotification" is spelled so on both ends.
NotificationType const NOTIFICATION_TYPES[] = {
    BUILT_NOTIFICATION(UpdateAllParametersNotification, STATE_FIRST),
    BUILT_NOTIFICATION(UpdateParameterNotification, STATE_FIRST),
    BUILT_NOTIFICATION(BeginOrEndEditParameterNotification, STATE_FIRST),
    BUILT_NOTIFICATION(ClearParameterReferencesNotification, STATE_FIRST),
    BUILT_NOTIFICATION(CreateParameterContextMenuNotification, STATE_FIRST | SYNCHRONOUS),
    BUILT_NOTIFICATION(ShowParameterContextMenuNotification, STATE_FIRST),
    BUILT_NOTIFICATION(InvokeParameterMenuItemActionNotification, STATE_FIRST),
    BUILT_NOTIFICATION(UpdateNotAutomatableParameterValueNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginWindowMovedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginWindowSizedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginWindowRaisedByUserNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginWindowClosedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginModifiedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(RequestRestartProcessingNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginRealtimeAppliedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(SetChannelAccessFlagsNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginMisbehavingNotification, STATE_FIRST),
    BUILT_NOTIFICATION(SelectMixerChannerNotification, STATE_FIRST),
    BUILT_NOTIFICATION(BusNamesChangedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(DefineKeyNamesNotification, STATE_FIRST),
    BUILT_NOTIFICATION(DefineRemoteControlsNotification, STATE_FIRST),
    BUILT_NOTIFICATION(SuggestRemoteControlsPageNotification, STATE_FIRST),
    BUILT_NOTIFICATION(TransportActionRequest, STATE_FIRST),
    BUILT_NOTIFICATION(PluginProcessRequest, STATE_FIRST),
    BUILT_NOTIFICATION(CapsLockStateChangedNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginVoiceInfoNotification, STATE_FIRST),
    BUILT_NOTIFICATION(UpdateHostParameterNotification, STATE_FIRST),
    BUILT_NOTIFICATION(BeginOrEndEditHostParameterNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginStartedMakingUndoableChangeNotification, 0),
    BUILT_NOTIFICATION(PluginCanceledUndoableChangeNotification, STATE_FIRST),
    BUILT_NOTIFICATION(PluginMadeUndoableChangeNotification, STATE_FIRST),
    BUILT_NOTIFICATION(UpdateParameterValueDueToUndoOrRedoNotification, STATE_FIRST),
    BUILT_NOTIFICATION(RequestUndoNotification, STATE_FIRST),
    BUILT_NOTIFICATION(RequestRedoNotification, STATE_FIRST),
    BUILT_NOTIFICATION(SetWantsUndoContextUpdatesNotification, STATE_FIRST),
    BUILT_NOTIFICATION(HasGainAdjustmentMeteringNotification, STATE_FIRST),
    BUILT_NOTIFICATION(HasMiniCurveDisplayNotification, STATE_FIRST),
    BUILT_NOTIFICATION(MiniCurveDisplayIsDynamicNotification, STATE_FIRST),
    BUILT_NOTIFICATION(MiniCurveDisplayDataNotification, STATE_FIRST),
    BUILT_NOTIFICATION(SetWantsPluginProjectLocationNotification, STATE_FIRST),
};

std::vector<RequestType>& requestTypes()
{
    static std::vector<RequestType> types;
    return types;
}

std::vector<NotificationType>& notificationTypes()
{
    static std::vector<NotificationType> types;
    return types;
}

template <class Type, std::size_t N>
void fill(std::vector<Type>& registry, Type const (&table)[N])
{
    if (!registry.empty()) {
        return;
    }
    registry.reserve(N);
    for (Type const& entry : table) {
        Type registered = entry;
        registered.id = static_cast<int32_t>(registry.size()) + 1;
        if (registered.typeId != nullptr) {
            *registered.typeId = registered.id;
        }
        registry.push_back(registered);
    }
}

template <class Type>
int32_t findId(std::vector<Type> const& registry, char const* typeName)
{
    for (Type const& entry : registry) {
        if (std::strcmp(entry.typeName, typeName) == 0) {
            return entry.id;
        }
    }
    return 0;
}

} // namespace

std::vector<RequestType> const& PluginHostMessageRegistry::getRequestTypes()
{
    return requestTypes();
}

std::vector<NotificationType> const& PluginHostMessageRegistry::getNotificationTypes()
{
    return notificationTypes();
}

RequestType const* PluginHostMessageRegistry::getRequestType(int32_t typeId)
{
    std::vector<RequestType> const& types = requestTypes();
    if (typeId < 1 || typeId > static_cast<int32_t>(types.size())) {
        return nullptr;
    }
    return &types[static_cast<std::size_t>(typeId - 1)];
}

NotificationType const* PluginHostMessageRegistry::getNotificationType(int32_t typeId)
{
    std::vector<NotificationType> const& types = notificationTypes();
    if (typeId < 1 || typeId > static_cast<int32_t>(types.size())) {
        return nullptr;
    }
    return &types[static_cast<std::size_t>(typeId - 1)];
}

int32_t PluginHostMessageRegistry::getRequestTypeId(char const* typeName)
{
    return findId(requestTypes(), typeName);
}

int32_t PluginHostMessageRegistry::getNotificationTypeId(char const* typeName)
{
    return findId(notificationTypes(), typeName);
}

void PluginHostMessageRegistry::registerRequests()
{
    fill(requestTypes(), REQUEST_TYPES);
}

void PluginHostMessageRegistry::registerNotifications()
{
    fill(notificationTypes(), NOTIFICATION_TYPES);
}

// --- Reading -------------------------------------------------------------------------

void PluginHostRequest::registerAll()
{
    PluginHostMessageRegistry::registerRequests();
}

SmartPtr<PluginHostRequest> PluginHostRequest::readRequest(SmartPtr<PluginHostProxyHandler> const& handler,
                                                           base::core::InputStream& in)
{
    int32_t const typeId = in.readInt32();
    RequestType const* type = PluginHostMessageRegistry::getRequestType(typeId);
    if (type == nullptr) {
        throw base::core::IOException(String(StringBuilder("Unknown request type ").append(typeId)));
    }
    if (type->creator == nullptr) {
        // Its fields cannot be skipped without its class: the batch cannot go on.
        throw base::core::IOException(String(StringBuilder("Unknown request type ")
                                                 .append(typeId)
                                                 .append(" (")
                                                 .append(type->typeName)
                                                 .append(" is not supported by this host)")));
    }
    SmartPtr<PluginHostRequest> request(type->creator(handler.get()));
    if (request->expectsReply()) {
        request->setRequestId(in.readInt32());
    }
    request->readFrom(in);
    return request;
}

void PluginHostNotification::registerAll()
{
    PluginHostMessageRegistry::registerNotifications();
}

SmartPtr<PluginHostNotification> PluginHostNotification::readNotification(base::core::InputStream& in)
{
    int32_t const typeId = in.readInt32();
    NotificationType const* type = PluginHostMessageRegistry::getNotificationType(typeId);
    if (type == nullptr) {
        throw base::core::IOException("Unknown notification type");
    }
    if (type->creator == nullptr) {
        throw base::core::IOException(String(
            StringBuilder("Unknown notification type (").append(type->typeName).append(" is not supported by this build)")));
    }
    return SmartPtr<PluginHostNotification>(type->creator(in));
}
