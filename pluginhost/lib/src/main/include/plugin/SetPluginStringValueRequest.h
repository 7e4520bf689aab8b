/*
 * Keeps a string as the request's value and passes it to the derived class's applyValue when run
 * on an instance.
 */
#pragma once

#include "base/core/String.h"
#include "plugin/SetPluginValueRequest.h"

// A one-value instance request whose value is a base::core::String.
class SetPluginStringValueRequest : public SetPluginValueRequest {
public:
    using SetPluginValueRequest::SetPluginValueRequest;

    void appendValue(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    // Passes the member itself, not a copy, so calling setValue from inside applyValue would
    // change the text being applied.
    void runOnPluginInstance(PluginInstance& instance) override { applyValue(instance, _value); }
    virtual void applyValue(PluginInstance& instance, base::core::String const& value) = 0;

    base::core::String getValue() const { return _value; }
    void setValue(base::core::String const& value) { _value = value; }

protected:
    base::core::String _value;
};
