/*
 * Checks that UUIDs survive the trip between text, bytes and two 64-bit halves, that malformed
 * text is refused, and that generated values carry the version 4 marks. Parsing accepts one layout
 * in either letter case, and printing gives lower case.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/core/InvalidUUIDException.h"
#include "base/core/UUID.h"

using base::core::InvalidUUIDException;
using base::core::String;
using base::core::UUID;

TEST(UUIDTest, ParsesAndPrints)
{
    // The all-zero text is valid input, but the result counts as uninitialized, just like a
    // default UUID.
    UUID zero(String("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(zero.isInitialized());
    EXPECT_EQ(zero.asString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(UUID().isInitialized());

    UUID upper(String("0123ABCD-EF01-4567-89AB-CDEF01234567"));
    EXPECT_EQ(upper.asString(), "0123abcd-ef01-4567-89ab-cdef01234567");
    EXPECT_EQ(upper.getBytes()[0], 0x01);
    EXPECT_EQ(upper.getBytes()[15], 0x67);
    EXPECT_EQ(UUID(upper.asString()), upper);
}

TEST(UUIDTest, RejectsEveryOtherForm)
{
    // The first has 35 characters and the second 37. The sixth has the right 36 but no dashes, so
    // checking the length alone would not do.
    char const* const texts[] = {
        "0123abcd-ef01-4567-89ab-cdef0123456",
        "0123abcd-ef01-4567-89ab-cdef012345678",
        "0123abcd_ef01-4567-89ab-cdef01234567",
        "0123abcd-ef01-4567-89ab-cdef0123456g",
        "{123abcd-ef01-4567-89ab-cdef01234567}",
        "0123abcdef01456789abcdef0123456789ab",
        "",
    };
    for (char const* text : texts) {
        try {
            // The braces matter: with parentheses, this line would declare a function instead of
            // an object.
            UUID uuid{String(text)};
            ADD_FAILURE() << "accepted " << text;
        } catch (InvalidUUIDException const& e) {
            EXPECT_EQ(e.getMessage(), String(std::string("Invalid UUID: ") + text));
            EXPECT_EQ(e.getUUID(), text);
        }
    }
}

TEST(UUIDTest, HalvesAreBigEndian)
{
    // The top byte of the first half, 0x01, is printed first, and the second half begins at
    // "fedc".
    UUID uuid(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(uuid.asString(), "01234567-89ab-cdef-fedc-ba9876543210");
    EXPECT_EQ(uuid.getMostSignificantBits(), 0x0123456789ABCDEFULL);
    EXPECT_EQ(uuid.getLeastSignificantBits(), 0xFEDCBA9876543210ULL);
    EXPECT_EQ(UUID(uuid.getMostSignificantBits(), uuid.getLeastSignificantBits()), uuid);
    EXPECT_EQ(UUID(uuid.getBytes()), uuid);
    EXPECT_NE(uuid, UUID());
}

TEST(UUIDTest, GeneratedValuesAreVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        UUID uuid;
        uuid.generate();
        EXPECT_TRUE(uuid.isInitialized());
        std::string text = uuid.asString().getStdString();
        // Position 14 is the first digit of the third group (8 + 1 + 4 + 1) and holds the version.
        // Position 19 opens the fourth group, where the variant bits allow only 8, 9, a or b.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 200u);
}
