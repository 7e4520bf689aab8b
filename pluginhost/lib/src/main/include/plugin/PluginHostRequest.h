#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/PluginHostAction.h"

namespace base::core {
class StringBuilder;
}

class PluginHost;
class PluginHostProxyHandler;

// A request of the engine connection, run on the main thread. The message classes
// derive from it; this base knows only what the host core needs to queue, defer,
// trace and run a request. A request holds the connection handler it arrived on.
class PluginHostRequest : public PluginHostAction {
public:
    explicit PluginHostRequest(PluginHostProxyHandler* handler = nullptr);
    ~PluginHostRequest() override;

    // Executes the request on the main thread. A request that expects a reply queues
    // it (or an error reply) on its handler; failures never leave run.
    virtual void run(PluginHost& host) = 0;
    virtual char const* getTypeName() const = 0;
    virtual void appendArguments(base::core::StringBuilder& builder) const = 0;

    // The type name, "(", the arguments and ")".
    base::core::String asString() const override;
    // Runs the request through the host of its connection handler.
    void perform() override;

    PluginHostProxyHandler* getHandler() const { return mHandler.get(); }
    void setHandler(PluginHostProxyHandler* handler);

private:
    base::core::SmartPtr<PluginHostProxyHandler> mHandler;
};
