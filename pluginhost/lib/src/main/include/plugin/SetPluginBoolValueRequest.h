#pragma once

#include "plugin/SetPluginValueRequest.h"

// A one-value instance request whose value is a bool.
class SetPluginBoolValueRequest : public SetPluginValueRequest {
public:
    using SetPluginValueRequest::SetPluginValueRequest;

    void appendValue(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance& instance) override { applyValue(instance, _value); }
    virtual void applyValue(PluginInstance& instance, bool value) = 0;

    bool getValue() const { return _value; }
    void setValue(bool value) { _value = value; }

protected:
    bool _value = false;
};
