/*
 * Stores one integer and, when run on an instance, hands it to applyValue, which a concrete
 * request must supply.
 */
#pragma once

#include "plugin/SetPluginValueRequest.h"

// A one-value instance request whose value is a int32_t.
class SetPluginIntValueRequest : public SetPluginValueRequest {
public:
    using SetPluginValueRequest::SetPluginValueRequest;

    void appendValue(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance& instance) override { applyValue(instance, _value); }
    virtual void applyValue(PluginInstance& instance, int32_t value) = 0;

    int32_t getValue() const { return _value; }
    void setValue(int32_t value) { _value = value; }

protected:
    // Starts at 0, so a request run before any value is set applies 0.
    int32_t _value = 0;
};
