#pragma once

#include <cstdint>
#include <type_traits>

#include "base/core/String.h"
#include "plugin/messages/requests/SetPluginValueRequest.h"

// A one-value instance request whose value is a T: a bool, an int32_t or a
// base::core::String (SetPluginBoolValueRequest, SetPluginIntValueRequest,
// SetPluginStringValueRequest). The value is the field "_value" after the instance id.
template <typename T>
class SetPluginTypedValueRequest : public SetPluginValueRequest {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, base::core::String>);

public:
    // Scalars by value, strings by reference.
    using Argument = std::conditional_t<std::is_scalar_v<T>, T, T const&>;

    using SetPluginValueRequest::SetPluginValueRequest;

    void fields(MessageFields& f) override
    {
        SetPluginValueRequest::fields(f);
        f("_value", _value);
    }
    void runOnPluginInstance(PluginInstance& instance) override { applyValue(instance, _value); }
    virtual void applyValue(PluginInstance& instance, Argument value) = 0;

    T getValue() const { return _value; }
    void setValue(Argument value) { _value = value; }

protected:
    T _value{};
};
