/*
 * Pins the exact text and buffer capacities a string builder produces for numbers, pointers,
 * objects, decoded bytes and in-place edits. Table cases each start from a fresh builder, and most
 * results are read through the text helper, so they also exercise the conversion to String.
 * Capacities include the terminating zero: 127 characters fill the first 128 places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/core/EOSException.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextDecodingException.h"
#include "base/core/TextEncoding.h"
#include "base/core/UUID.h"

using base::core::Char;
using base::core::String;
using base::core::StringBuilder;
using base::core::TextEncoding;

namespace {

std::string text(StringBuilder const& builder)
{
    return String(builder).getStdString();
}

} // namespace

TEST(StringBuilderTest, StaysInlineUntil128Characters)
{
    StringBuilder builder;
    builder.append(U'x', 127);
    EXPECT_EQ(builder.getCapacity(), 128u);
    EXPECT_EQ(builder.getConstBuffer()[127], Char(0));
    // 128 characters and the zero need 129 places, so the capacity goes from 128 to four times
    // that, 512.
    builder.append(U'y');
    EXPECT_EQ(builder.getCapacity(), 512u);
    EXPECT_EQ(builder.getLength(), 128u);
    EXPECT_EQ(builder.getCharAt(127), U'y');
    EXPECT_EQ(builder.getCharAt(0), U'x');
}

TEST(StringBuilderTest, GrowthAtLeastQuadruples)
{
    StringBuilder builder;
    builder.grow(200);
    EXPECT_EQ(builder.getCapacity(), 512u);
    builder.grow(1000);
    EXPECT_EQ(builder.getCapacity(), 2048u);
    StringBuilder other;
    other.grow(200);
    // Unlike reserve, grow enlarges the buffer even when the number given is below the current
    // capacity: 100 after 512 still leads to 2048.
    other.grow(100);
    EXPECT_EQ(other.getCapacity(), 2048u);

    StringBuilder reserved;
    // Takes a total capacity: 128 is already there and changes nothing, while 129 forces the step
    // to 512.
    reserved.reserve(128);
    EXPECT_EQ(reserved.getCapacity(), 128u);
    reserved.reserve(129);
    EXPECT_EQ(reserved.getCapacity(), 512u);
}

TEST(StringBuilderTest, LongTextsSurviveGrowth)
{
    StringBuilder builder;
    for (int i = 0; i < 10000; ++i) {
        // The repeating alphabet makes characters lost or shifted while the buffer is copied show
        // up as a wrong letter.
        builder.append(static_cast<Char>(U'a' + i % 26));
    }
    ASSERT_EQ(builder.getLength(), 10000u);
    for (unsigned int i = 0; i < 10000; ++i) {
        ASSERT_EQ(builder.getCharAt(i), static_cast<Char>(U'a' + i % 26));
    }
    String s(builder);
    EXPECT_EQ(s.getLength(), 10000u);
    // One more than the length, for the terminating zero.
    EXPECT_EQ(s.getStringBuffer()->getSize(), 10001u);
}

TEST(StringBuilderTest, IntegersInEveryRadix)
{
    struct Case {
        long long value;
        int radix;
        char const* expected;
    };
    // Negative values print as a sign and magnitude, so -8 in octal is "-10". The unsupported
    // radixes 3 and 36 append nothing. The smallest long long is included because its magnitude
    // does not fit the signed type.
    Case const cases[] = {
        {255, 16, "FF"},
        {5, 2, "101"},
        {-8, 8, "-10"},
        {0, 10, "0"},
        {0, 16, "0"},
        {10, 3, ""},
        {10, 36, ""},
        {std::numeric_limits<long long>::min(), 10, "-9223372036854775808"},
        {std::numeric_limits<long long>::max(), 16, "7FFFFFFFFFFFFFFF"},
    };
    for (Case const& c : cases) {
        StringBuilder builder;
        builder.append(c.value, c.radix);
        EXPECT_EQ(text(builder), c.expected) << c.value << " radix " << c.radix;
    }
    StringBuilder builder;
    builder.append(std::numeric_limits<int>::min(), 10);
    builder.append(U' ');
    // The unsigned overload has to be chosen here; as a signed int the same bits would be -1.
    builder.append(0xFFFFFFFFu, 16);
    builder.append(U' ');
    builder.append(18446744073709551615ULL, 10);
    EXPECT_EQ(text(builder), "-2147483648 FFFFFFFF 18446744073709551615");
}

TEST(StringBuilderTest, ScalarOverloadsStayDistinct)
{
    StringBuilder builder;
    std::size_t size = 7;
    std::int64_t wide = -1;
    // U'A' goes in as a character, while 65u and the unsigned char 200 go in as numbers. An
    // overload picked wrongly would change the text.
    builder + U'A' + 65u + " " + 65 + " " + size + " " + wide + " " + static_cast<unsigned char>(200) + " " + true + " "
        + static_cast<short>(-3) + " " + nullptr;
    EXPECT_EQ(text(builder), "A65 65 7 -1 200 true -3 nullptr");
}

TEST(StringBuilderTest, FloatingPointRule)
{
    struct Case {
        double value;
        char const* expected;
    };
    // Values get six significant digits, and ".0" is added when the result has no decimal point.
    // So 1e6 becomes "1e+06" and then "1e+06.0", while 123456789 rounds to "1.23457e+08" and stays
    // as it is. Infinities and NaN follow the same rule.
    Case const cases[] = {
        {0.0, "0.0"},
        {1.0, "1.0"},
        {2.0, "2.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {100000.0, "100000.0"},
        {1e6, "1e+06.0"},
        {1e20, "1e+20.0"},
        {0.00001, "1e-05.0"},
        {123456789.0, "1.23457e+08"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "inf.0"},
        {-std::numeric_limits<double>::infinity(), "-inf.0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan.0"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan.0"},
    };
    for (Case const& c : cases) {
        StringBuilder builder;
        builder.append(c.value);
        EXPECT_EQ(text(builder), c.expected);
    }
    StringBuilder builder;
    // Widened to double, 0.1f is slightly more than 0.1; six digits hide the difference.
    builder + 0.1f + " " + 3.0f;
    EXPECT_EQ(text(builder), "0.1 3.0");
}

TEST(StringBuilderTest, PointersShowSixteenDigits)
{
    StringBuilder builder;
    builder + reinterpret_cast<void const*>(static_cast<std::uintptr_t>(0xABCD1234u));
    EXPECT_EQ(text(builder), "0x00000000ABCD1234");
    StringBuilder null;
    null + static_cast<void const*>(nullptr);
    EXPECT_EQ(text(null), "0x0000000000000000");
}

TEST(StringBuilderTest, HexDigits)
{
    struct Case {
        unsigned long long value;
        bool leadingZeros;
        unsigned int byteCount;
        char const* expected;
    };
    // Only the lowest byteCount bytes are shown, so 0x1234 with one byte gives "34". Leading zeros
    // pad to two digits per byte; without them a value of zero yields no digits at all.
    Case const cases[] = {
        {0x1F, false, 2, "1F"},
        {0x1F, true, 2, "001F"},
        {0, false, 4, ""},
        {0, true, 1, "00"},
        {0x123, true, 0, ""},
        {0x1234, false, 1, "34"},
        {0xFEDCBA9876543210ULL, true, 8, "FEDCBA9876543210"},
    };
    for (Case const& c : cases) {
        StringBuilder builder;
        builder.appendHexUInt64Digits(c.value, c.leadingZeros, c.byteCount);
        EXPECT_EQ(text(builder), c.expected) << c.value;
    }
}

TEST(StringBuilderTest, PrintedArguments)
{
    StringBuilder builder("Sample(");
    // One leading underscore is dropped from the name, so "_id" prints as "id" and "__x" further
    // down as "_x". The separator comes only before the second argument, not after the opening
    // parenthesis.
    builder.appendArgument("_id", 255);
    builder.appendArgument("_name", String("abc"));
    builder.append(U')');
    EXPECT_EQ(text(builder), "Sample(id: 255 0x000000FF, name: \"abc\")");

    StringBuilder values;
    // The hexadecimal form follows the width of the type: -1 shows eight digits as an int and
    // sixteen as a long long. Quotes inside a text are not escaped.
    values.appendArgument("__x", -1);
    values.appendArgument("big", -1LL);
    values.appendArgument("u", 4294967295u);
    values.appendArgument("flag", false);
    values.appendArgument("gain", 1.0);
    values.appendArgument("raw", "q\"");
    EXPECT_EQ(text(values), "_x: -1 0xFFFFFFFF, big: -1 0xFFFFFFFFFFFFFFFF, u: 4294967295 0xFFFFFFFF, flag: false, "
                            "gain: 1.0, raw: \"q\"\"");

    StringBuilder empty;
    empty.appendArgumentName("n");
    EXPECT_EQ(text(empty), "n: ");
}

TEST(StringBuilderTest, DecodingAppends)
{
    StringBuilder builder;
    // Decoding stops at the zero byte although the count of 3 includes the 'b' behind it.
    builder.append("a\0b", 3);
    EXPECT_EQ(text(builder), "a");

    unsigned short utf16[] = {0x48, 0x49, 0};
    StringBuilder wide(utf16);
    EXPECT_EQ(text(wide), "HI");

    StringBuilder partial("x");
    try {
        // E2 82 begins a three-byte UTF-8 sequence whose last byte is absent. The 'y' decoded
        // before the failure stays in the builder.
        partial.append("y\xE2\x82");
        ADD_FAILURE() << "no exception";
    } catch (base::core::TextDecodingException const& e) {
        EXPECT_EQ(e.getMessage(), "Unexpected end of string");
    }
    EXPECT_EQ(text(partial), "xy");

    // An odd byte of UTF-16 ends in the end-of-stream exception.
    unsigned char odd[] = {0x41, 0x00, 0x42};
    StringBuilder oddBuilder;
    EXPECT_THROW(oddBuilder.append(odd, 3, TextEncoding::getUTF16LE()), base::core::EOSException);
    EXPECT_EQ(text(oddBuilder), "A");
}

TEST(StringBuilderTest, EditingInPlace)
{
    StringBuilder builder("hello world");
    EXPECT_EQ(builder.indexOf(U'o'), 4u);
    // The start index is included in the search; 11, the length of the text, is accepted and finds
    // nothing.
    EXPECT_EQ(builder.indexOf(U'o', 5), 7u);
    EXPECT_EQ(builder.indexOf(U'o', 11), base::core::NOT_FOUND);
    EXPECT_EQ(builder.lastIndexOf(U'o'), 7u);
    EXPECT_EQ(builder.lastIndexOf(U'z'), base::core::NOT_FOUND);
    builder.toUpperCase();
    EXPECT_EQ(text(builder), "HELLO WORLD");
    builder.toLowerCase();
    builder.replace(U' ', U'_');
    EXPECT_EQ(text(builder), "hello_world");
    builder.insert(0, U'>');
    Char const tail[] = {U'!', U'?'};
    // An insertion position equal to the length appends.
    builder.insert(builder.getLength(), tail, 2);
    EXPECT_EQ(text(builder), ">hello_world!?");
    // Keeps indexes 0 to 5 and moves the terminating zero to index 6.
    builder.deleteFrom(6);
    EXPECT_EQ(text(builder), ">hello");
    EXPECT_EQ(builder.getConstBuffer()[6], Char(0));
    builder.clear();
    EXPECT_TRUE(builder.isEmpty());
    builder = "again";
    EXPECT_EQ(text(builder), "again");
}

TEST(StringBuilderTest, InsertAcrossGrowth)
{
    StringBuilder builder;
    builder.append(U'b', 127);
    Char const front[] = {U'a', U'a', U'a'};
    // 127 + 3 characters plus the zero exceed 128 places, so this insertion has to enlarge the
    // buffer as well as shift the old text. The 'b's end up at 3 to 129, and index 130 reads the
    // terminator.
    builder.insert(0, front, 3);
    ASSERT_EQ(builder.getLength(), 130u);
    EXPECT_EQ(builder.getCharAt(2), U'a');
    EXPECT_EQ(builder.getCharAt(3), U'b');
    EXPECT_EQ(builder.getCharAt(129), U'b');
    EXPECT_EQ(builder.getCharAt(130), Char(0));
}

namespace {
class Named : public base::core::Object {
public:
    String asString() const override { return "named"; }
};
} // namespace

TEST(StringBuilderTest, ObjectsAndUUIDs)
{
    Named named;
    StringBuilder builder;
    // The cast selects the overload for objects, whose null prints "null", whereas a bare nullptr
    // prints "nullptr". Likewise &named prints what asString returns, not an address.
    builder + static_cast<base::core::Object const*>(nullptr) + " " + &named + " "
        + base::core::UUID(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(text(builder), "null named 01234567-89ab-cdef-fedc-ba9876543210");
}
