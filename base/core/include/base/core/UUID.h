#pragma once

#include <cstdint>

#include "base/core/String.h"

namespace base::core {

// A 16-byte universally unique identifier with the usual 36-character text form.
// Bytes are kept in text order. The all-zero value means not initialised.
// A plain value: any thread may use its own copies.
class UUID {
public:
    // The all-zero value.
    UUID() noexcept;
    // Parses the 8-4-4-4-12 form (either case); throws InvalidUUIDException.
    explicit UUID(String const& text);
    // Both halves big-endian: bytes 0 to 7 from the first number, 8 to 15 from the second.
    UUID(unsigned long long mostSignificant, unsigned long long leastSignificant) noexcept;
    // Copies 16 bytes in order.
    explicit UUID(unsigned char const* bytes) noexcept;

    // Overwrites this value with a new random version-4 identifier.
    void generate();
    bool isInitialized() const noexcept;
    unsigned long long getMostSignificantBits() const noexcept;
    unsigned long long getLeastSignificantBits() const noexcept;
    unsigned char const* getBytes() const noexcept { return mBytes; }
    // The lower-case 36-character text form.
    String asString() const;

    bool operator==(UUID const& other) const noexcept;
    bool operator!=(UUID const& other) const noexcept { return !(*this == other); }

private:
    unsigned char mBytes[16];
};

} // namespace base::core
