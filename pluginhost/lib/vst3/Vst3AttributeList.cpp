/*
 * Keeps a plug-in's attributes in one map from id to a variant of four kinds. The setters build a
 * variant and pass it to store, which replaces the id's value; the getters go through find, which
 * lends a pointer into the map, and then check the kind. A missing id answers kResultFalse, while
 * a value of another kind answers kInvalidArgument. Everything that can throw, above all making
 * the String key and copying the data, runs inside guarded, so an exception becomes a result code.
 */
#include "vst3/Vst3AttributeList.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "base/core/Exception.h"

using Steinberg::int64;
using Steinberg::kInternalError;
using Steinberg::kInvalidArgument;
using Steinberg::kOutOfMemory;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::Vst::TChar;

namespace {

// Byte blocks are counted in 31 bits by the plug-ins that read them back.
constexpr uint32 MAX_BINARY_SIZE = 0x7FFFFFFF;

// Runs `body`, turning whatever it throws into a result: a plug-in's call must not
// unwind into plug-in code.
template <class Body>
tresult guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (base::core::Exception const&) {
        return kInvalidArgument; // an id that is not UTF-8
    } catch (std::bad_alloc const&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

std::u16string toUnits(TChar const* string)
{
    if (string == nullptr) {
        return {};
    }
    // Copies up to the terminating zero, so the plug-in's buffer is not needed after the call.
    return std::u16string(reinterpret_cast<char16_t const*>(string));
}

} // namespace

tresult Vst3AttributeList::store(AttrID id, Value&& value)
{
    return guarded([&] {
        mValues.insert_or_assign(base::core::String(id), std::move(value));
        return kResultOk;
    });
}

tresult Vst3AttributeList::find(AttrID id, Value const*& value) const
{
    return guarded([&] {
        auto const it = mValues.find(base::core::String(id));
        // The pointer leads into the map's node, which a rehash does not move; it holds until the
        // id is stored again. If making the key throws, value is never set, so callers read it
        // only after kResultOk.
        value = it == mValues.end() ? nullptr : &it->second;
        return value != nullptr ? kResultOk : kResultFalse;
    });
}

template <class T>
tresult Vst3AttributeList::getNumber(AttrID id, T* value) const
{
    Value const* stored;
    if (tresult const result = find(id, stored); result != kResultOk) {
        return result;
    }
    T const* number = std::get_if<T>(stored);
    // value is the address of the caller's reference, so a null here means the plug-in passed a
    // null one.
    if (number == nullptr || isNullPointer(value)) {
        return kInvalidArgument;
    }
    *value = *number;
    return kResultOk;
}

tresult PLUGIN_API Vst3AttributeList::setInt(AttrID id, int64 value)
{
    return store(id, Value(std::in_place_index<INT>, value));
}

tresult PLUGIN_API Vst3AttributeList::getInt(AttrID id, int64& value)
{
    return getNumber(id, &value);
}

tresult PLUGIN_API Vst3AttributeList::setFloat(AttrID id, double value)
{
    return store(id, Value(std::in_place_index<FLOAT>, value));
}

tresult PLUGIN_API Vst3AttributeList::getFloat(AttrID id, double& value)
{
    return getNumber(id, &value);
}

tresult PLUGIN_API Vst3AttributeList::setString(AttrID id, TChar const* string)
{
    // The outer guard is needed because toUnits allocates before store enters its own.
    return guarded([&] { return store(id, Value(std::in_place_index<STRING>, toUnits(string))); });
}

tresult PLUGIN_API Vst3AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes)
{
    Value const* stored;
    if (tresult const result = find(id, stored); result != kResultOk) {
        return result;
    }
    // Coming after find, this still leaves kResultFalse for a missing id. It also keeps
    // sizeInBytes / 2 - 1 from wrapping below zero.
    if (sizeInBytes < 2) {
        return kResultOk;
    }
    auto const* text = std::get_if<std::u16string>(stored);
    if (text == nullptr || string == nullptr) {
        return kInvalidArgument;
    }
    // One unit is kept for the zero: a 7-byte buffer holds 3 units, so a text of 5 is cut to 2.
    size_t const count = std::min<size_t>(text->size(), sizeInBytes / 2 - 1);
    std::copy_n(text->data(), count, reinterpret_cast<char16_t*>(string));
    string[count] = 0;
    return kResultOk;
}

tresult PLUGIN_API Vst3AttributeList::setBinary(AttrID id, void const* data, uint32 sizeInBytes)
{
    if (data == nullptr && sizeInBytes > 0) {
        return kInvalidArgument;
    }
    if (sizeInBytes > MAX_BINARY_SIZE) {
        return kOutOfMemory;
    }
    return guarded([&] {
        auto const* bytes = static_cast<Steinberg::uint8 const*>(data);
        // Copies the range; null data with size 0 gives an empty block.
        return store(id, Value(std::in_place_index<BINARY>, bytes, bytes + sizeInBytes));
    });
}

tresult PLUGIN_API Vst3AttributeList::getBinary(AttrID id, void const*& data, uint32& sizeInBytes)
{
    Value const* stored;
    if (tresult const result = find(id, stored); result != kResultOk) {
        return result;
    }
    auto const* bytes = std::get_if<std::vector<Steinberg::uint8>>(stored);
    if (bytes == nullptr || isNullPointer(&data) || isNullPointer(&sizeInBytes)) {
        return kInvalidArgument;
    }
    data = bytes->data();
    // The cast loses nothing, as setBinary refuses sizes above MAX_BINARY_SIZE.
    sizeInBytes = static_cast<uint32>(bytes->size());
    return kResultOk;
}

tresult Vst3AttributeList::setStringWithLength(AttrID keyId, AttrID lengthId, base::core::String const& value)
{
    return guarded([&] {
        std::u16string units = value.getUTF16LEString();
        // Taken before the move below, which leaves units without its text.
        auto const length = static_cast<int64>(units.size());
        tresult const result = store(keyId, Value(std::in_place_index<STRING>, std::move(units)));
        return result != kResultOk ? result : store(lengthId, Value(std::in_place_index<INT>, length));
    });
}
