/*
 * Stores and streams the value of a plug-in value request for bool, int32_t and String. The base
 * class part goes first in both directions, and appendValue supplies the value for the argument
 * text built by the base class.
 */
#include "plugin/messages/requests/SetPluginTypedValueRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

template <typename T>
void SetPluginTypedValueRequest<T>::appendValue(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_value", _value);
}

template <typename T>
void SetPluginTypedValueRequest<T>::readFrom(base::core::InputStream& in)
{
    SetPluginValueRequest::readFrom(in);
    // The type picks the read call at compile time; writeTo must branch the same way. Any type but
    // bool and int32_t is treated as a string.
    if constexpr (std::is_same_v<T, bool>)
        _value = in.readBool();
    else if constexpr (std::is_same_v<T, int32_t>)
        _value = in.readInt32();
    else
        _value = in.readBinaryString();
}

template <typename T>
void SetPluginTypedValueRequest<T>::writeTo(base::core::OutputStream& out) const
{
    SetPluginValueRequest::writeTo(out);
    if constexpr (std::is_same_v<T, bool>)
        out.writeBool(_value);
    else if constexpr (std::is_same_v<T, int32_t>)
        out.writeInt32(_value);
    else
        out.writeBinaryString(_value);
}

// The member bodies are in this source file, so each value type in use needs an instantiation
// here.
template class SetPluginTypedValueRequest<bool>;
template class SetPluginTypedValueRequest<int32_t>;
template class SetPluginTypedValueRequest<base::core::String>;
