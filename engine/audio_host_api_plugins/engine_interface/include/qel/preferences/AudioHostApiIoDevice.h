#pragma once

#include "engine/EngineApi.h"
#include "engine/IoDevice.h"
#include "qel/core/Transport.h"

namespace qel::preferences {

// Base of the devices that host API plug-ins create; supplies the operations most
// devices do not need to change.
class ENGINE_API AudioHostApiIoDevice : public engine::IoDevice {
public:
    int getHardwareLatency() const override { return 0; }
    void showControlPanel() override {}
    int getInputLatency() const override { return 0; }
    int getOutputLatency() const override { return 0; }
    bool supportsTransportSync() const override { return true; }
    void transportPrepare() override {}
    void transportReset() override {}
    void transportStarted(qel::core::TransportNode* node) override { node->transportStarted(); }
    void transportLocated(qel::core::TransportNode* node) override { node->transportLocated(); }
    void requestTransportStop(qel::core::Transport* transport) override { transport->doRequestTransportStop(); }
    void transportStopped(qel::core::TransportNode* node) override { node->transportStopped(); }
};

} // namespace qel::preferences
