#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "plugin/messages/PluginHostResponse.h"

class PluginAudioContext;
class PluginHost;
class PluginInstance;
class PluginIOState;

// The host end of a connection to whoever drives the host (the engine over its pipes,
// or an in-process client). Registers itself as the host's connection handler when
// built. Requests and instances queue replies and notifications on it during a host
// event; PluginHost::endEvent sends them as one batch.
// Main thread only, except where a subclass says otherwise.
class PluginHostProxyHandler : public base::core::Object {
public:
    explicit PluginHostProxyHandler(PluginHost* host);
    ~PluginHostProxyHandler() override;

    PluginHost* getPluginHost() const { return mHost.get(); }

    // Appends to the pending responses; a synchronous response sends the queue at once.
    void queueResponse(base::core::SmartPtr<PluginHostResponse> const& response);
    std::size_t getPendingResponseCount() const { return mPendingResponses.size(); }

    // Sends what has been queued so far as one batch and empties the queue; nothing
    // when the queue is empty. Logs the batch while the host traces.
    void sendPendingResponses();

    // Writes one batch to the peer.
    virtual void sendResponses(std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses) = 0;
    // The audio context of an instance on this connection for the bus layout of
    // `state`, with buffers of the instance's maximum block size.
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) = 0;

    // Handles a ShutdownRequest. The default, for in-process connections, unloads
    // the plug-ins waiting for unloading and ends the main loop.
    virtual void shutdownHost();
    // Starts the audio thread of an engine audio-thread index, if the connection has any.
    virtual void startAudioThread(int32_t audioThreadIndex) {}
    // Called by the two destroy requests before they look their instance up.
    virtual void prepareForDestroyRequest() {}

    // Drops the queued parameter updates of one instance: the instance is about to
    // send its whole parameter state instead. Replies and other notifications stay.
    void removePendingParameterUpdates(int32_t instanceId);

    // Drops the host's link to this handler (when the connection ends).
    void detachFromHost();

private:
    base::core::SmartPtr<PluginHost> mHost;
    std::vector<base::core::SmartPtr<PluginHostResponse>> mPendingResponses;
};
