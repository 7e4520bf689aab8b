/*
 * Keeps a UUID as 16 bytes, most significant first, and converts it to and from text, two 64-bit
 * halves and raw bytes. The constructors and generate fill the same array that the accessors read,
 * so the byte order must stay the same in all of them.
 */
#include "base/core/UUID.h"

#include <cstdio>
#include <cstring>

#include "base/core/InvalidUUIDException.h"
#include "base/core/System.h"

namespace base::core {

namespace {

// Accepts both letter cases and returns -1 for anything that is not a hexadecimal digit.
int hexValue(Char c)
{
    if (c >= U'0' && c <= U'9') {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'a' && c <= U'f') {
        return static_cast<int>(c - U'a' + 10);
    }
    if (c >= U'A' && c <= U'F') {
        return static_cast<int>(c - U'A' + 10);
    }
    return -1;
}

} // namespace

UUID::UUID() noexcept
{
    std::memset(mBytes, 0, sizeof(mBytes));
}

// Takes only the 36-character form with dashes, in either letter case, and throws for anything
// else.
UUID::UUID(String const& text) : UUID()
{
    if (text.getLength() != 36) {
        throw InvalidUUIDException(text);
    }
    unsigned int position = 0;
    for (int byte = 0; byte < 16; ++byte) {
        // Dashes come before bytes 4, 6, 8 and 10; position counts characters, so it steps over
        // each dash separately.
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            if (text.getCharAt(position) != U'-') {
                throw InvalidUUIDException(text);
            }
            ++position;
        }
        int high = hexValue(text.getCharAt(position));
        int low = hexValue(text.getCharAt(position + 1));
        if (high < 0 || low < 0) {
            throw InvalidUUIDException(text);
        }
        mBytes[byte] = static_cast<unsigned char>(high << 4 | low);
        position += 2;
    }
}

UUID::UUID(unsigned long long mostSignificant, unsigned long long leastSignificant) noexcept
{
    for (int i = 0; i < 8; ++i) {
        // The shift runs from 56 for i = 0 down to 0 for i = 7, which puts the highest byte first.
        mBytes[i] = static_cast<unsigned char>(mostSignificant >> (56 - 8 * i));
        mBytes[8 + i] = static_cast<unsigned char>(leastSignificant >> (56 - 8 * i));
    }
}

UUID::UUID(unsigned char const* bytes) noexcept
{
    std::memcpy(mBytes, bytes, sizeof(mBytes));
}

void UUID::generate()
{
    for (int k = 0; k < 8; ++k) {
        // The calling thread's own generator: no lock.
        unsigned int r = generateRandomUInt32(0, 65535);
        mBytes[2 * k] = static_cast<unsigned char>(r);
        mBytes[2 * k + 1] = static_cast<unsigned char>(r >> 8);
    }
    // Marks the value as a random UUID, version 4: 0xAB in byte 6 becomes 0x4B, and byte 8 ends up
    // between 0x80 and 0xBF. This must follow the loop, which would overwrite both.
    mBytes[6] = static_cast<unsigned char>((mBytes[6] & 0x0F) | 0x40);
    mBytes[8] = static_cast<unsigned char>((mBytes[8] & 0x3F) | 0x80);
}

// The all-zero value counts as uninitialized, even when it was parsed from text.
bool UUID::isInitialized() const noexcept
{
    for (unsigned char b : mBytes) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

unsigned long long UUID::getMostSignificantBits() const noexcept
{
    unsigned long long value = 0;
    for (int i = 0; i < 8; ++i) {
        value = value << 8 | mBytes[i];
    }
    return value;
}

unsigned long long UUID::getLeastSignificantBits() const noexcept
{
    unsigned long long value = 0;
    for (int i = 8; i < 16; ++i) {
        value = value << 8 | mBytes[i];
    }
    return value;
}

String UUID::asString() const
{
    // The text takes 36 characters and a terminator, so 40 is enough.
    char text[40];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", mBytes[0],
                  mBytes[1], mBytes[2], mBytes[3], mBytes[4], mBytes[5], mBytes[6], mBytes[7], mBytes[8], mBytes[9],
                  mBytes[10], mBytes[11], mBytes[12], mBytes[13], mBytes[14], mBytes[15]);
    return String(text);
}

bool UUID::operator==(UUID const& other) const noexcept
{
    return std::memcmp(mBytes, other.mBytes, sizeof(mBytes)) == 0;
}

} // namespace base::core
