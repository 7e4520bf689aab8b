#include "plugin/actions/MetadataServiceProtocol.h"

#include <algorithm>
#include <iterator>

#include "base/core/StringBuilder.h"

using base::core::String;
using base::core::StringBuilder;

namespace {

int hexDigitValue(base::core::Char c)
{
    if (c >= U'0' && c <= U'9') {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'a' && c <= U'f') {
        return static_cast<int>(c - U'a') + 10;
    }
    if (c >= U'A' && c <= U'F') {
        return static_cast<int>(c - U'A') + 10;
    }
    return -1;
}

} // namespace

bool parseVst3ClassId(String const& text, uint8_t (&classId)[16])
{
    unsigned int begin = 0;
    unsigned int end = text.getLength();
    if (end > 0 && text[0] == U'{') {
        if (text[end - 1] != U'}') {
            return false;
        }
        ++begin;
        --end;
    }
    int digits = 0;
    for (unsigned int i = begin; i < end; ++i) {
        base::core::Char const c = text[i];
        if (c == U'-') {
            continue;
        }
        int const value = hexDigitValue(c);
        if (value < 0 || digits == 32) {
            return false;
        }
        if (digits % 2 == 0) {
            classId[digits / 2] = static_cast<uint8_t>(value << 4);
        } else {
            classId[digits / 2] = static_cast<uint8_t>(classId[digits / 2] | value);
        }
        ++digits;
    }
    return digits == 32;
}

void writeUniversalPluginId(String const& abi, String const& id, base::core::OutputStream& out)
{
    out.writeBinaryString(abi);
    if (abi.compareToIgnoreCase("vst3") != 0) {
        out.writeBinaryString(id);
        return;
    }
    uint8_t classId[16] = {};
    if (!parseVst3ClassId(id, classId)) {
        std::fill(std::begin(classId), std::end(classId), 0);
    }
    StringBuilder digits;
    for (uint8_t byte : classId) {
        digits.appendHexUInt64Digits(byte, true, 1);
    }
    out.writeBinaryString(String(digits));
}
