/*
 * Maps the request and notification classes to the numeric ids used in the protocol, and back. Two
 * constant tables list a name, a factory, a pointer to the class's id and flags for each type.
 * Registration copies each table into a vector, numbers the entries from 1 in table order and
 * stores every number in its class. Lookups by id or from name to id use the vectors, so they find
 * nothing before registration; flag lookups read the tables and work at any time. Requests and
 * notifications are numbered separately, so the same number can stand for one of each.
 */
#include "plugin/messages/PluginHostMessageRegistry.h"

#include <cstring>

#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostRequest.h"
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
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/messages/notifications/PluginCanceledUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/PluginRealtimeAppliedNotification.h"
#include "plugin/messages/notifications/PluginStartedMakingUndoableChangeNotification.h"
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

namespace {

using RequestType = PluginHostMessageRegistry::RequestType;
using NotificationType = PluginHostMessageRegistry::NotificationType;

// Short names for the flag bits, to keep the table below readable. The bits can be combined with
// |, and an entry with 0 has none of them.
constexpr uint8_t REPLY = RequestType::ExpectsReply;
// Sets two bits: a request that is sent immediately also skips the deferred flush. FLUSH sets the
// second bit alone.
constexpr uint8_t IMMEDIATE = RequestType::SendsImmediately | RequestType::SkipsDeferredFlush;
constexpr uint8_t FLUSH = RequestType::SkipsDeferredFlush;
constexpr uint8_t RUNS_DEFERRED = RequestType::RunsEvenWhenDeferred;
constexpr uint8_t SYNC_REPLY = RequestType::SynchronousReplyToNotification;

// #Class turns the class name into the text that name lookups compare, so renaming a class also
// changes the name it is found by. The final 0 is the id, a placeholder until fill() numbers the
// entry. Since ids follow the position, inserting, removing or moving a line renumbers everything
// after it: CreatePluginInstanceRequest is 1 and OpenGUIRequest is 2, and a line put between them
// would make OpenGUIRequest 3. Both ends must agree on the list.
#define REQUEST_ENTRY(Class, flags) RequestType{#Class, &Class::create, &Class::sTypeId, flags, 0}

// The protocol: the order of this list gives the type ids.
RequestType const REQUEST_TYPES[] = {
    REQUEST_ENTRY(CreatePluginInstanceRequest, REPLY | FLUSH),
    REQUEST_ENTRY(OpenGUIRequest, 0),
    REQUEST_ENTRY(SetWindowTitleRequest, 0),
    REQUEST_ENTRY(SetIsChannelSelectedRequest, 0),
    REQUEST_ENTRY(SetIsChannelVisibleRequest, 0),
    REQUEST_ENTRY(SetChannelNameRequest, 0),
    REQUEST_ENTRY(SetChannelIdRequest, 0),
    REQUEST_ENTRY(SetIsCursorChannelRequest, 0),
    REQUEST_ENTRY(SetChannelColorRequest, 0),
    REQUEST_ENTRY(SetChannelPurposeRequest, 0),
    REQUEST_ENTRY(SetChannelIndexRequest, 0),
    REQUEST_ENTRY(UpdateHardwareChannelMappingRequest, 0),
    REQUEST_ENTRY(SetRealtimeRequest, REPLY),
    REQUEST_ENTRY(SetPluginRealtimeRequest, 0),
    REQUEST_ENTRY(CloseGUIRequest, 0),
    REQUEST_ENTRY(ShowGUIRequest, 0),
    REQUEST_ENTRY(HideGUIRequest, 0),
    REQUEST_ENTRY(SetParameterMappingIndicationRequest, 0),
    REQUEST_ENTRY(SetParameterAutomationIndicationRequest, 0),
    REQUEST_ENTRY(LoadPresetRequest, REPLY),
    REQUEST_ENTRY(SavePresetRequest, REPLY),
    REQUEST_ENTRY(SetCurrentProgramRequest, 0),
    REQUEST_ENTRY(ComputeParameterTextFromNormalizedValueRequest, REPLY),
    REQUEST_ENTRY(ComputeParameterNormalizedValueFromTextRequest, REPLY),
    REQUEST_ENTRY(CreatedContextMenuRequest, SYNC_REPLY),
    REQUEST_ENTRY(SetAudioInputBusActiveStateRequest, 0),
    REQUEST_ENTRY(ReadyToRestartProcessingRequest, REPLY),
    REQUEST_ENTRY(UnloadPluginRequest, REPLY | IMMEDIATE),
    REQUEST_ENTRY(DestroyPluginInstanceRequest, IMMEDIATE),
    REQUEST_ENTRY(InvokeDebugActionPluginRequest, FLUSH),
    REQUEST_ENTRY(ShutdownRequest, IMMEDIATE),
    REQUEST_ENTRY(PingRequest, REPLY | FLUSH),
    REQUEST_ENTRY(CheckIsRespondingRequest, REPLY | RUNS_DEFERRED),
    REQUEST_ENTRY(ActivateAppGUIRequest, 0),
    REQUEST_ENTRY(DeactivateAppGUIRequest, 0),
    REQUEST_ENTRY(SetIsComputerKeyboardNoteInputEnabledRequest, 0),
    REQUEST_ENTRY(RestorePluginUndoStateRequest, REPLY),
    REQUEST_ENTRY(SetUndoNameRequest, 0),
    REQUEST_ENTRY(SetCanUndoRequest, 0),
    REQUEST_ENTRY(SetRedoNameRequest, 0),
    REQUEST_ENTRY(SetCanRedoRequest, 0),
    REQUEST_ENTRY(BeginOrEndTouchParameterFromApplicationRequest, 0),
    REQUEST_ENTRY(ParameterAdjustedFromApplicationRequest, 0),
    REQUEST_ENTRY(ParameterIsModulatedRequest, 0),
    REQUEST_ENTRY(ParameterIsNoLongerModulatedRequest, 0),
    REQUEST_ENTRY(SetPluginProjectLocationRequest, 0),
    REQUEST_ENTRY(MiniCurveDisplayFetchDataRequest, 0),
    REQUEST_ENTRY(MiniCurveDisplayIsObservedRequest, 0),
};

// Every entry in the notification table has this flag except
// PluginStartedMakingUndoableChangeNotification, which has 0. A new entry needs a deliberate
// choice here.
constexpr uint8_t STATE_FIRST = NotificationType::ProcessesStateChangesFirst;
// Used by CreateParameterContextMenuNotification alone. In the request table,
// CreatedContextMenuRequest is in turn the only entry marked as a synchronous reply to a
// notification.
constexpr uint8_t SYNCHRONOUS = NotificationType::Synchronous;

// Same layout as REQUEST_ENTRY, with ids again given by position, so the order of this table is
// part of the protocol too.
#define NOTIFICATION_ENTRY(Class, flags) NotificationType{#Class, &Class::create, &Class::sTypeId, flags, 0}

// Two of these are notifications although their names end in "Request", and
// "SelectMixerChannerNotification" is spelled so on both ends.
NotificationType const NOTIFICATION_TYPES[] = {
    NOTIFICATION_ENTRY(UpdateAllParametersNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(UpdateParameterNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(BeginOrEndEditParameterNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(ClearParameterReferencesNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(CreateParameterContextMenuNotification, STATE_FIRST | SYNCHRONOUS),
    NOTIFICATION_ENTRY(ShowParameterContextMenuNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(InvokeParameterMenuItemActionNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(UpdateNotAutomatableParameterValueNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginWindowMovedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginWindowSizedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginWindowRaisedByUserNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginWindowClosedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginModifiedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(RequestRestartProcessingNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginRealtimeAppliedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(SetChannelAccessFlagsNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginMisbehavingNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(SelectMixerChannerNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(BusNamesChangedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(DefineKeyNamesNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(DefineRemoteControlsNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(SuggestRemoteControlsPageNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(TransportActionRequest, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginProcessRequest, STATE_FIRST),
    NOTIFICATION_ENTRY(CapsLockStateChangedNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginVoiceInfoNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(UpdateHostParameterNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(BeginOrEndEditHostParameterNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginStartedMakingUndoableChangeNotification, 0),
    NOTIFICATION_ENTRY(PluginCanceledUndoableChangeNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(PluginMadeUndoableChangeNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(UpdateParameterValueDueToUndoOrRedoNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(RequestUndoNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(RequestRedoNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(SetWantsUndoContextUpdatesNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(HasGainAdjustmentMeteringNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(HasMiniCurveDisplayNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(MiniCurveDisplayIsDynamicNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(MiniCurveDisplayDataNotification, STATE_FIRST),
    NOTIFICATION_ENTRY(SetWantsPluginProjectLocationNotification, STATE_FIRST),
};

// The vector is created on the first call, so it exists even if another file's static initialiser
// asks for it early. It starts empty and is filled by registerRequests().
std::vector<RequestType>& requestTypes()
{
    static std::vector<RequestType> types;
    return types;
}

// Kept apart from the request vector, which is what gives notifications their own numbering from
// 1.
std::vector<NotificationType>& notificationTypes()
{
    static std::vector<NotificationType> types;
    return types;
}

// Copies a table into its registry and gives out the ids. N is deduced from the array, so a new
// table line needs no count to be updated. There is no lock: registration has to be finished
// before other threads look anything up.
template <class Type, std::size_t N>
void fill(std::vector<Type>& registry, Type const (&table)[N])
{
    // A second call changes nothing. Without this check it would append the table again and
    // overwrite the class ids with higher numbers.
    if (!registry.empty()) {
        return;
    }
    registry.reserve(N);
    for (Type const& entry : table) {
        // The table is const, so the id is set in a copy. The class's own id can still be written,
        // because the entry holds a pointer to it.
        Type registered = entry;
        // The size before the push gives the number: the first entry finds 0 and becomes 1, the
        // second finds 1 and becomes 2. An entry with id n therefore sits at index n - 1, which
        // the lookups by id rely on.
        registered.id = static_cast<int32_t>(registry.size()) + 1;
        *registered.typeId = registered.id;
        registry.push_back(registered);
    }
}

// Compares names one by one, so the cost grows with the length of the list; a lookup by id goes
// straight to its entry.
template <class Type>
int32_t findId(std::vector<Type> const& registry, char const* typeName)
{
    for (Type const& entry : registry) {
        // Compares the text, not the pointers, so the name may come from any buffer. It must be a
        // valid string, not null, and upper and lower case count as different.
        if (std::strcmp(entry.typeName, typeName) == 0) {
            return entry.id;
        }
    }
    // Ids start at 1, so 0 can mean not found. An empty registry gives 0 for every name.
    return 0;
}

// Searches the constant table and not the registry, since flags are fixed at compile time and do
// not depend on registration.
template <class Type, std::size_t N>
uint8_t findFlags(Type const (&table)[N], char const* typeName)
{
    for (Type const& entry : table) {
        if (std::strcmp(entry.typeName, typeName) == 0) {
            return entry.flags;
        }
    }
    // An unknown name looks the same as a type without flags: OpenGUIRequest also gives 0. Use the
    // id lookup to find out whether a name exists.
    return 0;
}

} // namespace

// Returns the live vector, not a copy. It is empty until registerRequests() has run, and
// afterwards it is in id order.
std::vector<RequestType> const& PluginHostMessageRegistry::getRequestTypes()
{
    return requestTypes();
}

std::vector<NotificationType> const& PluginHostMessageRegistry::getNotificationTypes()
{
    return notificationTypes();
}

// Gives null for an unknown id, so an id taken from a message can be passed in unchecked as long
// as the result is tested. The pointer leads into the vector and stays valid, because the vector
// is not changed after it has been filled.
RequestType const* PluginHostMessageRegistry::getRequestType(int32_t typeId)
{
    std::vector<RequestType> const& types = requestTypes();
    // With the 48 requests listed here, ids 1 to 48 pass and 0, 49 and negative values do not. The
    // lower limit is tested first, before the subtraction below could turn an id of 0 into a huge
    // index.
    if (typeId < 1 || typeId > static_cast<int32_t>(types.size())) {
        return nullptr;
    }
    return &types[static_cast<std::size_t>(typeId - 1)];
}

// Searches the notifications only: id 1 is UpdateAllParametersNotification here, but
// CreatePluginInstanceRequest in getRequestType().
NotificationType const* PluginHostMessageRegistry::getNotificationType(int32_t typeId)
{
    std::vector<NotificationType> const& types = notificationTypes();
    // The 40 notifications make 40 the highest valid id, so a request id such as 45 gives null
    // here.
    if (typeId < 1 || typeId > static_cast<int32_t>(types.size())) {
        return nullptr;
    }
    return &types[static_cast<std::size_t>(typeId - 1)];
}

// Needs registerRequests() to have run; before that the result is 0 even for a listed name.
int32_t PluginHostMessageRegistry::getRequestTypeId(char const* typeName)
{
    return findId(requestTypes(), typeName);
}

// A few names in this list end in Request, such as TransportActionRequest. They are found here and
// not by getRequestTypeId().
int32_t PluginHostMessageRegistry::getNotificationTypeId(char const* typeName)
{
    return findId(notificationTypes(), typeName);
}

// Can be used before registration, unlike getRequestTypeId(). The result is a set of bits, to be
// tested with &: CreatePluginInstanceRequest has two of them set.
uint8_t PluginHostMessageRegistry::getRequestFlags(char const* typeName)
{
    return findFlags(REQUEST_TYPES, typeName);
}

uint8_t PluginHostMessageRegistry::getNotificationFlags(char const* typeName)
{
    return findFlags(NOTIFICATION_TYPES, typeName);
}

// Must run before requests are looked up by id or their class ids are used. It covers requests
// only, and repeated calls have no effect.
void PluginHostMessageRegistry::registerRequests()
{
    fill(requestTypes(), REQUEST_TYPES);
}

// Independent of registerRequests(): either may run first, since each fills its own vector and
// numbers from 1.
void PluginHostMessageRegistry::registerNotifications()
{
    fill(notificationTypes(), NOTIFICATION_TYPES);
}
