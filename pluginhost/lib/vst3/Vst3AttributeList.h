#pragma once

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/core/String.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "vst3/Vst3HostObject.h"

// The attribute lists the host makes for VST3 plug-ins (its own, those of messages and
// those it fills with channel information). Like every VST3 message it is used by one
// thread at a time, so nothing is locked.
//
// An id is a zero-terminated UTF-8 text; one that is not valid UTF-8 is refused with
// kInvalidArgument. Storing under an id replaces its value whatever its kind, and a
// read never converts between kinds. No call lets an exception out: a failed
// allocation answers kOutOfMemory.
class Vst3AttributeList : public Vst3HostObject<Steinberg::Vst::IAttributeList> {
public:
    using AttrID = Steinberg::Vst::IAttributeList::AttrID;

    Vst3AttributeList() = default;

    Steinberg::tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    // A null text stores the empty text.
    Steinberg::tresult PLUGIN_API setString(AttrID id, Steinberg::Vst::TChar const* string) override;
    // A buffer of fewer than 2 bytes answers kResultOk untouched, whatever the kind;
    // else the text is cut to fit with its terminating zero.
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string,
                                            Steinberg::uint32 sizeInBytes) override;
    // Null data with a size is refused; 2^31 bytes or more cannot be stored.
    Steinberg::tresult PLUGIN_API setBinary(AttrID id, void const* data, Steinberg::uint32 sizeInBytes) override;
    // The bytes stay where they are until the id's value is replaced or the list dies.
    Steinberg::tresult PLUGIN_API getBinary(AttrID id, void const*& data, Steinberg::uint32& sizeInBytes) override;

    // Stores the value as UTF-16 under keyId and its length in UTF-16 units, as an
    // integer, under lengthId (the channel-information keys come in such pairs).
    Steinberg::tresult setStringWithLength(AttrID keyId, AttrID lengthId, base::core::String const& value);

private:
    ~Vst3AttributeList() override = default;

    enum Kind : size_t { INT = 0, FLOAT = 1, STRING = 2, BINARY = 3 };
    using Value = std::variant<Steinberg::int64, double, std::u16string, std::vector<Steinberg::uint8>>;

    Steinberg::tresult store(AttrID id, Value&& value);
    // The value under an id: kResultOk, kResultFalse when there is none, kInvalidArgument
    // for an id that is not UTF-8.
    Steinberg::tresult find(AttrID id, Value const*& value) const;
    template <class T>
    Steinberg::tresult getNumber(AttrID id, T* value) const;

    std::unordered_map<base::core::String, Value> mValues;
};
