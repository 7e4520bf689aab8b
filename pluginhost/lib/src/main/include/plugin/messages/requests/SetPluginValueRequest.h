#pragma once

#include "plugin/messages/PluginInstanceRequest.h"

// Base of the instance requests that carry one value after the instance id. The
// typed subclasses declare the value; each concrete request applies it.
class SetPluginValueRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;
};
