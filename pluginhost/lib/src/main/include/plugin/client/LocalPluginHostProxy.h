#pragma once

#include <cstdint>
#include <vector>

#include "base/core/RecursiveMutex.h"
#include "base/core/SmartPtr.h"
#include "plugin/client/PluginHostProxy.h"
#include "plugin/connection/PluginHostProxyHandler.h"

class LocalPluginHostProxy;

// The host end of an in-process connection: hands every response batch straight to
// its proxy, on the host's main thread. Requests keep the handler alive after the
// proxy has gone; their responses are then dropped.
class LocalPluginHostProxyHandler : public PluginHostProxyHandler {
public:
    LocalPluginHostProxyHandler(PluginHost* host, LocalPluginHostProxy* proxy);

    void sendResponses(std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses) override;
    // The host side's own context: the in-process caller's audio thread drives the
    // instance through the same audio-thread entry the remote audio threads use.
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) override;

    // The proxy is being released: no response reaches it from now on. Any thread.
    void detachProxy();

private:
    base::core::RecursiveMutex mProxyMutex; // guards mProxy against the proxy's release
    LocalPluginHostProxy* mProxy;           // not counted: the proxy owns the handler
};

// The client end of an in-process connection: request batches go straight to this
// process's PluginHost, and its handler sends the responses straight back. Nothing is
// serialised. The host's main loop must run on another thread than the one that waits
// for replies.
class LocalPluginHostProxy : public PluginHostProxy {
public:
    // Makes the handler this host's connection handler.
    LocalPluginHostProxy(PluginHost* host, PluginHostProxyExecutor* executor);

    int32_t getProcessId() override;
    bool isInProcess() override { return true; }
    // Both ends use the audio context the host side made for the state.
    base::core::SmartPtr<PluginAudioContext> createAudioContext(int32_t instanceId, PluginIOState& state,
                                                                int32_t blockSize) override;
    PluginHost* getLocalPluginHost() override { return mHost.get(); }

protected:
    void sendRequests(std::vector<base::core::SmartPtr<PluginHostRequest>> const& requests) override;
    // Detaches the handler from this proxy and from the host.
    void releaseProxy() override;

private:
    friend class LocalPluginHostProxyHandler;

    base::core::SmartPtr<PluginHost> mHost;
};
