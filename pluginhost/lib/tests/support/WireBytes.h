#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/core/EOSException.h"
#include "base/core/EndianMode.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"

// Expected wire bytes, spelled out field by field, so that a test states the form
// instead of repeating the writer. Little endian as the engine pipes carry them; the
// undo history files are big endian (bigEndian()).
class WireBytes {
public:
    static WireBytes bigEndian()
    {
        WireBytes bytes;
        bytes.order = base::core::EndianMode::BigEndian;
        return bytes;
    }

    WireBytes& byte(uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    WireBytes& boolean(bool value) { return byte(value ? 1 : 0); }
    WireBytes& int16(int16_t value) { return ordered(static_cast<uint16_t>(value), 2); }
    WireBytes& int32(int32_t value) { return ordered(static_cast<uint32_t>(value), 4); }
    WireBytes& int64(int64_t value) { return ordered(static_cast<uint64_t>(value), 8); }
    WireBytes& float32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return ordered(bits, 4);
    }
    WireBytes& float64(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return ordered(bits, 8);
    }
    // An ASCII text in the binary string form: int32 length, then the characters.
    WireBytes& text(std::string const& value)
    {
        int32(static_cast<int32_t>(value.size()));
        for (char ch : value) {
            bytes.push_back(static_cast<uint8_t>(ch));
        }
        return *this;
    }
    // Characters as they are, with no length before them.
    WireBytes& chars(std::string const& value)
    {
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    WireBytes& append(WireBytes const& other)
    {
        for (uint8_t each : other.bytes) {
            bytes.push_back(each);
        }
        return *this;
    }

    // The bytes as the characters of a string, for streams and files that take text.
    std::string asString() const { return std::string(bytes.begin(), bytes.end()); }

    std::vector<uint8_t> bytes;
    base::core::EndianMode order = base::core::EndianMode::LittleEndian;

private:
    WireBytes& ordered(uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            int const shift = order == base::core::EndianMode::BigEndian ? 8 * (count - 1 - i) : 8 * i;
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
        return *this;
    }
};

// What `write` writes to a little-endian stream.
inline std::vector<uint8_t> writtenBytes(std::function<void(base::core::OutputStream&)> const& write)
{
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes, nullptr, base::core::EndianMode::LittleEndian);
    write(out);
    return bytes;
}

// Runs `read` on a little-endian stream over `bytes` and expects it to consume them all.
template <class Read>
auto readWhole(std::vector<uint8_t> const& bytes, Read read)
{
    base::core::VectorInputStream in(&bytes, nullptr, base::core::EndianMode::LittleEndian);
    auto result = read(static_cast<base::core::InputStream&>(in));
    uint8_t rest;
    EXPECT_EQ(in.readBytes(&rest, 1), 0u) << "bytes left after the read";
    return result;
}

// Every proper prefix of a complete form ends its reader in EOSException. A stride
// above 1 tries every stride-th length and the last one, for long forms.
template <class Read>
void expectEveryTruncationEndsInEndOfStream(std::vector<uint8_t> const& bytes, Read read, std::size_t stride = 1)
{
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length < bytes.size(); length += stride) {
        lengths.push_back(length);
    }
    if (!bytes.empty() && lengths.back() != bytes.size() - 1) {
        lengths.push_back(bytes.size() - 1);
    }
    for (std::size_t length : lengths) {
        std::vector<uint8_t> const prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        base::core::VectorInputStream in(&prefix, nullptr, base::core::EndianMode::LittleEndian);
        EXPECT_THROW(read(static_cast<base::core::InputStream&>(in)), base::core::EOSException) << "length " << length;
    }
}
