#include "plugin/PluginHostRequest.h"

#include "base/core/StringBuilder.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"

PluginHostRequest::PluginHostRequest(PluginHostProxyHandler* handler) : mHandler(handler) {}

PluginHostRequest::~PluginHostRequest() = default;

void PluginHostRequest::setHandler(PluginHostProxyHandler* handler)
{
    mHandler = handler;
}

base::core::String PluginHostRequest::asString() const
{
    base::core::StringBuilder builder(getTypeName());
    builder.append("(");
    appendArguments(builder);
    builder.append(")");
    return base::core::String(builder);
}

void PluginHostRequest::perform()
{
    // A request without a connection runs on the current host (tests, in-process use).
    PluginHost* host = mHandler ? mHandler->getPluginHost() : PluginHost::getInstance();
    host->runRequest(*this);
}
