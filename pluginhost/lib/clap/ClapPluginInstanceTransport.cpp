// The plug-in's requests to drive the engine's transport.
#include "base/core/SmartPtr.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/messages/notifications/TransportActionRequest.h"

using base::core::SmartPtr;
using Action = TransportActionRequestType;

namespace {

// Reports a wrong thread (every time) and passes the request on all the same.
void request(clap_host const* host, char const* name, Action action)
{
    ClapPluginInstance* instance = host != nullptr ? static_cast<ClapPluginInstance*>(host->host_data) : nullptr;
    if (instance == nullptr) {
        return;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    instance->checkMainThread(name);
    instance->requestTransportAction(action);
}

} // namespace

clap_host_transport_control const ClapPluginInstance::TRANSPORT_CONTROL_EXTENSION = {
    [](clap_host const* host) {
        request(host, "clap_host_transport_control.request_start", Action::StartPlayback);
    },
    [](clap_host const* host) { request(host, "clap_host_transport_control.request_stop", Action::Stop); },
    [](clap_host const* host) {
        request(host, "clap_host_transport_control.request_continue", Action::ContinuePlayback);
    },
    [](clap_host const* host) { request(host, "clap_host_transport_control.request_pause", Action::Pause); },
    [](clap_host const* host) {
        request(host, "clap_host_transport_control.request_toggle_play", Action::TogglePlayback);
    },
    // The engine takes no position from a plug-in.
    [](clap_host const*, clap_beattime) {},
    [](clap_host const*, clap_beattime, clap_beattime) {},
    [](clap_host const* host) {
        request(host, "clap_host_transport_control.request_toggle_loop", Action::ToggleLooping);
    },
    [](clap_host const* host, bool enable) {
        request(host, "clap_host_transport_control.request_enable_loop", enable ? Action::LoopingOn : Action::LoopingOff);
    },
    [](clap_host const* host, bool record) {
        request(host, "clap_host_transport_control.request_enable_record",
                record ? Action::RecordingOn : Action::RecordingOff);
    },
    [](clap_host const* host) {
        request(host, "clap_host_transport_control.request_toggle_record", Action::ToggleRecording);
    },
};
