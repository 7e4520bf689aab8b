/*
 * Connects a PluginHostProxy to a PluginHost in the same process, with direct calls in place of a
 * connection. Requests go straight into handleRequests; responses return through the handler,
 * which holds the proxy as a plain pointer and passes them to processResponses. releaseProxy cuts
 * that link.
 */
#include "plugin/client/LocalPluginHostProxy.h"

#include <unistd.h>

#include "base/core/LockGuard.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/RemotePluginAudioContext.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"

using base::core::LockGuard;
using base::core::SmartPtr;

LocalPluginHostProxyHandler::LocalPluginHostProxyHandler(PluginHost* host, LocalPluginHostProxy* proxy)
    : PluginHostProxyHandler(host), mProxy(proxy)
{
}

void LocalPluginHostProxyHandler::sendResponses(std::vector<SmartPtr<PluginHostResponse>> const& responses)
{
    SmartPtr<PluginHostProxy> proxy;
    {
        // The proxy cannot be deleted while this lock is held: its release detaches
        // it here first.
        LockGuard guard(mProxyMutex);
        if (mProxy != nullptr) {
            proxy = mProxy->retainUnlessReleased();
        }
    }
    // Called outside mProxyMutex, because dropping the last reference to the proxy here leads back
    // into detachProxy, which takes that lock.
    if (proxy) {
        proxy->processResponses(responses);
    }
}

SmartPtr<PluginAudioContext> LocalPluginHostProxyHandler::createAudioContext(PluginInstance& instance,
                                                                             PluginIOState& state)
{
    return SmartPtr<PluginAudioContext>(new RemotePluginAudioContext(instance, state));
}

void LocalPluginHostProxyHandler::detachProxy()
{
    LockGuard guard(mProxyMutex);
    mProxy = nullptr;
}

LocalPluginHostProxy::LocalPluginHostProxy(PluginHost* host, PluginHostProxyExecutor* executor)
    : PluginHostProxy(executor), mHost(host)
{
    mHandler = new LocalPluginHostProxyHandler(host, this);
}

int32_t LocalPluginHostProxy::getProcessId()
{
    return static_cast<int32_t>(getpid());
}

SmartPtr<PluginAudioContext> LocalPluginHostProxy::createAudioContext(int32_t, PluginIOState& state, int32_t)
{
    // Hands out the context the state already has; the two integers are not needed for that.
    return SmartPtr<PluginAudioContext>(state.getAudioContext());
}

void LocalPluginHostProxy::sendRequests(std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    mHost->handleRequests(requests);
}

void LocalPluginHostProxy::releaseProxy()
{
    auto* handler = static_cast<LocalPluginHostProxyHandler*>(mHandler.get());
    // Comes before detachFromHost, so that responses sent during the detaching no longer reach the
    // proxy.
    handler->detachProxy();
    handler->detachFromHost();
}
