#pragma once

#include "plugin/messages/PluginInstanceRequest.h"

// Base of the instance requests that carry one value after the instance id. The
// typed subclasses read, write and print the value; each concrete request applies it.
class SetPluginValueRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;

    // The instance id, then the value as "_value".
    void appendArguments(base::core::StringBuilder& builder) const override;
    virtual void appendValue(base::core::StringBuilder& builder) const = 0;
};
