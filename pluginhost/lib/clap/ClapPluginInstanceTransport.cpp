// The plug-in's requests to drive the engine's transport.
#include "base/core/SmartPtr.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/messages/notifications/TransportActionRequest.h"

using base::core::SmartPtr;
using Action = TransportActionRequestType;

// Common path of the transport callbacks that lead to an action. The name serves only the thread
// check; the action alone decides what is requested. A null host, or one without an instance in
// host_data, makes the request a no-op.
void ClapPluginInstance::requestTransport(clap_host const* host, char const* name, Action action)
{
    ClapPluginInstance* instance = host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
    if (instance == nullptr) {
        return;
    }
    // Holds a reference until the request has been handed over, so the instance cannot be
    // destroyed in the middle of the call.
    SmartPtr<ClapPluginInstance> keep(instance);
    instance->checkMainThread(name);
    instance->requestTransportAction(action);
}

void ClapPluginInstance::clapTransportRequestStart(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_start", Action::StartPlayback);
}

void ClapPluginInstance::clapTransportRequestStop(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_stop", Action::Stop);
}

// Continue has an action of its own, apart from StartPlayback, so the two requests stay
// distinguishable to whoever handles them.
void ClapPluginInstance::clapTransportRequestContinue(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_continue", Action::ContinuePlayback);
}

void ClapPluginInstance::clapTransportRequestPause(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_pause", Action::Pause);
}

// The current playing state is not read here. The toggle travels as its own action, which leaves
// the choice of direction to the receiver.
void ClapPluginInstance::clapTransportRequestTogglePlay(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_toggle_play", Action::TogglePlayback);
}

// The engine takes no position from a plug-in.
void ClapPluginInstance::clapTransportRequestJump(clap_host const*, clap_beattime) {}

// Both beat times are dropped, so a plug-in can switch looping through the callbacks below but
// cannot move the loop.
void ClapPluginInstance::clapTransportRequestLoopRegion(clap_host const*, clap_beattime, clap_beattime) {}

void ClapPluginInstance::clapTransportRequestToggleLoop(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_toggle_loop", Action::ToggleLooping);
}

void ClapPluginInstance::clapTransportRequestEnableLoop(clap_host const* host, bool enable)
{
    // The flag selects one of two absolute actions, so two calls with true both ask for LoopingOn
    // and do not flip the loop back, as two toggles would.
    requestTransport(host, "clap_host_transport_control.request_enable_loop",
                     enable ? Action::LoopingOn : Action::LoopingOff);
}

void ClapPluginInstance::clapTransportRequestRecord(clap_host const* host, bool record)
{
    // Absolute as with the loop: true asks for RecordingOn and false for RecordingOff, whatever
    // the present state.
    requestTransport(host, "clap_host_transport_control.request_enable_record",
                     record ? Action::RecordingOn : Action::RecordingOff);
}

void ClapPluginInstance::clapTransportRequestToggleRecord(clap_host const* host)
{
    requestTransport(host, "clap_host_transport_control.request_toggle_record", Action::ToggleRecording);
}
