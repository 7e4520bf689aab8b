#pragma once

#include <cstdint>
#include <type_traits>

#include "base/core/String.h"
#include "plugin/messages/requests/SetPluginValueRequest.h"

// A one-value instance request whose value is a T: a bool, an int32_t or a
// base::core::String. Instantiated for these three only (SetPluginBoolValueRequest,
// SetPluginIntValueRequest, SetPluginStringValueRequest), whose wire forms are
// readBool/writeBool, readInt32/writeInt32 and readBinaryString/writeBinaryString.
template <typename T>
class SetPluginTypedValueRequest : public SetPluginValueRequest {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, base::core::String>);

public:
    // Scalars by value, strings by reference.
    using Argument = std::conditional_t<std::is_scalar_v<T>, T, T const&>;

    using SetPluginValueRequest::SetPluginValueRequest;

    void appendValue(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance& instance) override { applyValue(instance, _value); }
    virtual void applyValue(PluginInstance& instance, Argument value) = 0;

    T getValue() const { return _value; }
    void setValue(Argument value) { _value = value; }

protected:
    T _value{};
};

extern template class SetPluginTypedValueRequest<bool>;
extern template class SetPluginTypedValueRequest<int32_t>;
extern template class SetPluginTypedValueRequest<base::core::String>;
