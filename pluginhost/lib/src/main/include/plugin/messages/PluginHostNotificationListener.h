/*
 * Sorts incoming notifications by concrete class without a type switch or a cast. Control goes
 * through two virtual calls: handleNotification asks the notification to dispatch itself, and its
 * dispatchTo picks the handler that takes its own class, so the handler receives the fully typed
 * object. The interface holds no state; an implementer keeps its own and overrides just the
 * handlers it needs. Since handleNotification is virtual too, an override of it sees a
 * notification before its handler does, and must call dispatchTo or the base version for the
 * handler to run.
 */
#pragma once

namespace base::core {
// A declaration is enough because asObject returns a reference; code that uses the returned object
// needs the full header.
class Object;
}

// The notification classes are declared, not included: their headers include this one for
// dispatchTo, so including them here would make a cycle. A source file that overrides a handler
// includes the header of the notification whose fields it reads.
class PluginHostNotification;
class UpdateAllParametersNotification;
class UpdateParameterNotification;
class BeginOrEndEditParameterNotification;
class PluginWindowMovedNotification;
class PluginWindowSizedNotification;
class PluginWindowRaisedByUserNotification;
class PluginWindowClosedNotification;
class PluginModifiedNotification;
class RequestRestartProcessingNotification;
class PluginMisbehavingNotification;
class BusNamesChangedNotification;
class UpdateNotAutomatableParameterValueNotification;
class TransportActionRequest;
class PluginProcessRequest;
class CreateParameterContextMenuNotification;
class ShowParameterContextMenuNotification;
class InvokeParameterMenuItemActionNotification;
class CapsLockStateChangedNotification;
class ClearParameterReferencesNotification;
class PluginVoiceInfoNotification;
class DefineKeyNamesNotification;
class HasGainAdjustmentMeteringNotification;
class HasMiniCurveDisplayNotification;
class MiniCurveDisplayIsDynamicNotification;
class MiniCurveDisplayDataNotification;
class SetWantsPluginProjectLocationNotification;
class DefineRemoteControlsNotification;
class SuggestRemoteControlsPageNotification;
class PluginRealtimeAppliedNotification;
class SelectMixerChannerNotification;
class SetChannelAccessFlagsNotification;
class UpdateHostParameterNotification;
class BeginOrEndEditHostParameterNotification;
class PluginStartedMakingUndoableChangeNotification;
class PluginCanceledUndoableChangeNotification;
class PluginMadeUndoableChangeNotification;
class UpdateParameterValueDueToUndoOrRedoNotification;
class RequestUndoNotification;
class RequestRedoNotification;
class SetWantsUndoContextUpdatesNotification;

// The engine side's receiver of notifications: the client end hands every
// notification it reads to handleNotification, on its executor's thread, and the
// notification calls the one handler of its class. A handler that is not overridden
// ignores its notification.
class PluginHostNotificationListener {
public:
    // The object that carries the listener.
    virtual base::core::Object& asObject() = 0;
    // Calls the notification's dispatchTo.
    virtual void handleNotification(PluginHostNotification& notification);

    // The handlers get a plain reference, which does not keep the notification alive; one that
    // needs it after returning must copy the values or hold its own SmartPtr. The sending instance
    // is told by getPluginInstanceId, inherited from the base.
    virtual void onUpdateAllParameters(UpdateAllParametersNotification&) {}
    virtual void onUpdateParameter(UpdateParameterNotification&) {}
    virtual void onBeginOrEndEditParameter(BeginOrEndEditParameterNotification&) {}
    virtual void onPluginWindowMoved(PluginWindowMovedNotification&) {}
    virtual void onPluginWindowSized(PluginWindowSizedNotification&) {}
    virtual void onPluginWindowRaisedByUser(PluginWindowRaisedByUserNotification&) {}
    virtual void onPluginWindowClosed(PluginWindowClosedNotification&) {}
    virtual void onPluginModified(PluginModifiedNotification&) {}
    virtual void onRequestRestartProcessing(RequestRestartProcessingNotification&) {}
    virtual void onPluginMisbehaving(PluginMisbehavingNotification&) {}
    virtual void onBusNamesChanged(BusNamesChangedNotification&) {}
    virtual void onUpdateNotAutomatableParameterValue(UpdateNotAutomatableParameterValueNotification&) {}
    // This class and the next end in Request but arrive here as notifications, not through
    // PluginHostRequest::run.
    virtual void onTransportActionRequest(TransportActionRequest&) {}
    virtual void onPluginProcessRequest(PluginProcessRequest&) {}
    virtual void onCreateParameterContextMenu(CreateParameterContextMenuNotification&) {}
    virtual void onShowParameterContextMenu(ShowParameterContextMenuNotification&) {}
    virtual void onInvokeParameterMenuItemAction(InvokeParameterMenuItemActionNotification&) {}
    virtual void onCapsLockStateChanged(CapsLockStateChangedNotification&) {}
    virtual void onClearParameterReferences(ClearParameterReferencesNotification&) {}
    virtual void onPluginVoiceInfo(PluginVoiceInfoNotification&) {}
    virtual void onDefineKeyNames(DefineKeyNamesNotification&) {}
    virtual void onHasGainAdjustmentMetering(HasGainAdjustmentMeteringNotification&) {}
    virtual void onHasMiniCurveDisplay(HasMiniCurveDisplayNotification&) {}
    virtual void onMiniCurveDisplayIsDynamic(MiniCurveDisplayIsDynamicNotification&) {}
    virtual void onMiniCurveDisplayData(MiniCurveDisplayDataNotification&) {}
    virtual void onSetWantsPluginProjectLocation(SetWantsPluginProjectLocationNotification&) {}
    virtual void onDefineRemoteControls(DefineRemoteControlsNotification&) {}
    virtual void onSuggestRemoteControlsPage(SuggestRemoteControlsPageNotification&) {}
    virtual void onPluginRealtimeApplied(PluginRealtimeAppliedNotification&) {}
    virtual void onSelectMixerChanner(SelectMixerChannerNotification&) {}
    virtual void onSetChannelAccessFlags(SetChannelAccessFlagsNotification&) {}
    virtual void onUpdateHostParameter(UpdateHostParameterNotification&) {}
    // Both ends of a gesture come through this one handler, so an override must check isBegin.
    // With getTime in nanoseconds, a begin at 5000000 and an end at 8000000 make a gesture of 3
    // ms.
    virtual void onBeginOrEndEditHostParameter(BeginOrEndEditHostParameterNotification&) {}
    virtual void onPluginStartedMakingUndoableChange(PluginStartedMakingUndoableChangeNotification&) {}
    virtual void onPluginCanceledUndoableChange(PluginCanceledUndoableChangeNotification&) {}
    virtual void onPluginMadeUndoableChange(PluginMadeUndoableChangeNotification&) {}
    virtual void onUpdateParameterValueDueToUndoOrRedo(UpdateParameterValueDueToUndoOrRedoNotification&) {}
    virtual void onRequestUndo(RequestUndoNotification&) {}
    virtual void onRequestRedo(RequestRedoNotification&) {}
    // A new notification class needs its declaration above, a handler here and a dispatchTo that
    // calls it. The empty body lets existing listeners compile unchanged, but it also sends no
    // answer, which matters for a notification whose isSynchronous is true, as the host has a task
    // waiting for one.
    virtual void onSetWantsUndoContextUpdates(SetWantsUndoContextUpdatesNotification&) {}

protected:
    // Protected and not virtual, so a listener cannot be deleted through this type; its lifetime
    // belongs to the object that asObject returns.
    ~PluginHostNotificationListener() = default;
};
