/*
 * Checks how String turns into numbers, standard strings and raw buffers supplied by the caller.
 * Integer parsing is driven by tables of text, radix and result, and its failures must surface as
 * NumberFormatException, while floating-point parsing has no failure path. The copy tests fill the
 * target with 0xEE beforehand, so a unit the copy left alone can be told from a terminator it
 * wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/core/NumberFormatException.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/TextEncodingException.h"

using base::core::NumberFormatException;
using base::core::String;
using base::core::TextEncoding;

TEST(StringConversionTest, Int32Parsing)
{
    struct Case {
        char const* text;
        int radix;
        int expected;
    };
    // Blanks are skipped around the number and after a sign, and each minus flips the sign, so
    // "--7" gives 7. Overflow wraps modulo 2^32 instead of failing: 4294967297 is 2^32 + 1 and
    // gives 1, while 2147483648 lands on the smallest int.
    Case const cases[] = {
        {"42", 10, 42},
        {" -42 ", 10, -42},
        {"--7", 10, 7},
        {"- 7", 10, -7},
        {"\t5", 10, 5},
        {"4294967297", 10, 1},
        {"2147483648", 10, -2147483647 - 1},
        {"-2147483648", 10, -2147483647 - 1},
        {"ff", 16, 255},
        {"FF", 16, 255},
        {"z", 36, 35},
        {"101", 2, 5},
        {"0", 10, 0},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(String(c.text).asInt32(c.radix), c.expected) << c.text;
    }
}

TEST(StringConversionTest, RejectedIntegerTextsNameTheText)
{
    struct Case {
        char const* text;
        int radix;
    };
    // Refused are a leading plus, blanks between digits, digits not below the radix ("g" in 16,
    // "2" in 2) and texts without a single digit.
    Case const cases[] = {
        {"+7", 10}, {"4 2", 10},  {"0x10", 10}, {"1e3", 10}, {"", 10},    {"-", 10},
        {"  ", 10}, {"1\t2", 10}, {"g", 16},    {"2", 2},    {"12a", 10},
    };
    for (Case const& c : cases) {
        try {
            String(c.text).asInt32(c.radix);
            // Reached only if asInt32 returns; without it a wrongly accepted text would pass
            // unnoticed.
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (NumberFormatException const& e) {
            EXPECT_EQ(e.getMessage(), String(std::string("Invalid number: ") + c.text));
            EXPECT_EQ(e.getText(), c.text);
        }
    }
}

TEST(StringConversionTest, UnsignedAndWideParsing)
{
    // Unsigned parsing refuses a negative result, not the minus sign itself: two signs cancel out,
    // so "--5" is accepted below.
    EXPECT_THROW(String("-5").asUInt32(), NumberFormatException);
    EXPECT_THROW(String("-5").asUInt64(), NumberFormatException);
    EXPECT_EQ(String("--5").asUInt32(), 5u);
    EXPECT_EQ(String("4294967295").asUInt32(), 4294967295u);
    EXPECT_EQ(String("-9223372036854775808").asInt64(), static_cast<long long>(-9223372036854775807LL - 1));
    EXPECT_EQ(String("18446744073709551615").asUInt64(), 18446744073709551615ULL);
    // This is 2^64 + 1, so the 64-bit value wraps to 1 just as the 32-bit one does.
    EXPECT_EQ(String("18446744073709551617").asUInt64(), 1ULL);
    EXPECT_EQ(String("4294967296").asInt64(), 4294967296LL);
}

TEST(StringConversionTest, DoubleParsingNeverFails)
{
    // The longest numeric prefix counts, and a text without one gives 0.0, so a caller cannot tell
    // "abc" from "0".
    EXPECT_EQ(String("3.5abc").asDouble(), 3.5);
    EXPECT_EQ(String("abc").asDouble(), 0.0);
    EXPECT_EQ(String(" 1e3").asDouble(), 1000.0);
    EXPECT_EQ(String().asDouble(), 0.0);
    EXPECT_TRUE(std::isinf(String("inf").asDouble()));
    EXPECT_EQ(String("0.1").asDouble(), 0.1);
    EXPECT_EQ(String("0.1").asFloat(), 0.1f);
}

TEST(StringConversionTest, StdStringIsUTF8)
{
    // One character for each UTF-8 length from one to four bytes.
    String text(std::u32string_view(U"a\u00E9\u20AC\U0001F600"));
    EXPECT_EQ(text.getStdString(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Surrogates become three bytes; values UTF-8 cannot hold vanish.
    EXPECT_EQ(String(std::u32string_view(U"\xD800")).getStdString(), "\xED\xA0\x80");
    unsigned int beyond[] = {0x61, 0x110000, 0x62, 0};
    EXPECT_EQ(String(beyond).getStdString(), "ab");
    EXPECT_EQ(String().getStdString(), "");
}

TEST(StringConversionTest, UTF16Strings)
{
    String emoji(std::u32string_view(U"\U0001F600"));
    EXPECT_EQ(emoji.getUTF16LEString(), std::u16string(u"\U0001F600"));
    EXPECT_EQ(emoji.getUTF16LEString().size(), 2u);
    EXPECT_TRUE(String().getUTF16LEString().empty());
    std::u16string be = String("AB").getUTF16BEString();
    ASSERT_EQ(be.size(), 2u);
    unsigned char bytes[4];
    // The units hold their bytes in big-endian order, so the check looks at memory, not at
    // char16_t values, which would depend on the host.
    std::memcpy(bytes, be.data(), 4);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x41);
}

TEST(StringConversionTest, CopyBytesCutsAtCharacterBoundary)
{
    unsigned short units[8];
    std::memset(units, 0xEE, sizeof(units));
    // The capacity counts the terminator: of four units, three take characters and the fourth the
    // zero.
    String("abcde").copyUTF16(units, 4);
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[2], u'c');
    EXPECT_EQ(units[3], 0);
    EXPECT_EQ(units[4], 0xEEEE);

    unsigned char bytes[8];
    std::memset(bytes, 0xEE, sizeof(bytes));
    // U+00E9 needs two bytes. After 'a' and one byte kept for the terminator only one is left, so
    // the character is dropped whole and the last byte keeps its fill.
    String(std::u32string_view(U"a\u00E9")).copyBytes(bytes, 3, nullptr);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0xEE);

    // A surrogate pair does not fit in the last free unit.
    std::memset(units, 0xEE, sizeof(units));
    String(std::u32string_view(U"a\U0001F600")).copyUTF16LE(units, 3);
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[1], 0);

    std::memset(units, 0xEE, sizeof(units));
    String("AB").copyUTF16BE(units, 8);
    unsigned char first[2];
    std::memcpy(first, units, 2);
    EXPECT_EQ(first[0], 0x00);
    EXPECT_EQ(first[1], 0x41);

    std::memset(bytes, 0xEE, sizeof(bytes));
    // With no capacity there is no room even for the terminator, so nothing may be written.
    String("abc").copyBytes(bytes, 0, nullptr);
    EXPECT_EQ(bytes[0], 0xEE);

    // UTF-32 needs a four-byte terminator.
    std::memset(bytes, 0xEE, sizeof(bytes));
    // Eight bytes hold 'a' and the terminator at four bytes each, so 'b' is cut.
    String("ab").copyBytes(bytes, 8, TextEncoding::getUTF32LE());
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[7], 0);
}

TEST(StringConversionTest, CopyBytesPropagatesEncodingErrors)
{
    unsigned char bytes[8];
    EXPECT_THROW(String(std::u32string_view(U"a\u20AC")).copyBytes(bytes, 8, TextEncoding::getASCII()),
                 base::core::TextEncodingException);
}
