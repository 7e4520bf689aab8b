/*
 * Pins down how String is built, shared, compared, hashed, searched, split and converted. Several
 * tests compare getStringBuffer() pointers rather than text, because identity reveals whether an
 * operation reused the buffer or made a new one. Empty text normally has a null buffer, but a
 * buffer holding just a terminator has to compare equal to it. Positions and lengths count code
 * points, and NOT_FOUND doubles as a position beyond the end of the text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextDecodingException.h"
#include "base/core/TextEncoding.h"

using base::core::Char;
using base::core::String;
using base::core::StringBuilder;
using base::core::StringBuffer;
using base::core::TextDecodingException;
using base::core::TextEncoding;

namespace {

// Besides being the result of a failed search, this value is passed below as an index, a start and
// an end, where it has to behave like any position past the text.
constexpr unsigned int NOT_FOUND = 0x7FFFFFFF;

// Builds expected values straight from code points, so they do not depend on the byte decoder
// being tested.
String u32(std::u32string_view text)
{
    return String(text);
}

} // namespace

TEST(StringTest, EmptyTextHoldsNoBuffer)
{
    // Three different ways of construction end in the same null pointer, so code that uses
    // getStringBuffer() has to be ready for null.
    EXPECT_EQ(String("").getStringBuffer(), nullptr);
    EXPECT_EQ(String(std::string()).getStringBuffer(), nullptr);
    EXPECT_EQ(String(StringBuilder()).getStringBuffer(), nullptr);
    EXPECT_TRUE(String::EMPTY.isEmpty());
    EXPECT_EQ(String::EMPTY.getLength(), 0u);
}

TEST(StringTest, NullCStringIsEmptyText)
{
    // The cast selects the char overload; a bare nullptr would fit several of the pointer
    // constructors.
    String s(static_cast<char const*>(nullptr));
    EXPECT_TRUE(s.isEmpty());
    base::core::StringBuilder builder("x");
    builder.append(static_cast<char const*>(nullptr));
    EXPECT_EQ(String(builder), "x");
}

TEST(StringTest, CopiesShareTheBuffer)
{
    String a("shared");
    String b = a;
    EXPECT_EQ(a.getStringBuffer(), b.getStringBuffer());
    EXPECT_EQ(a.getStringBuffer()->getRefCount(), 2);
    // The move hands b's reference over to c, so the count stays at 2 and b is left empty.
    String c = std::move(b);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(a.getStringBuffer()->getRefCount(), 2);
    // Self-assignment must neither drop nor add a reference; the count would show either.
    c = c;
    EXPECT_EQ(a.getStringBuffer()->getRefCount(), 2);
}

TEST(StringTest, EmbeddedZeroKeptFromCodePointsButEndsDecoding)
{
    // The code point constructor trusts the given length and keeps the zero. The byte constructors
    // stop decoding at the first zero even when told there are three bytes, which leaves just "a".
    Char chars[] = {U'a', 0, U'b'};
    EXPECT_EQ(String(chars, 3).getLength(), 3u);
    EXPECT_EQ(String("a\0b", 3).getLength(), 1u);
    EXPECT_EQ(String(std::string("a\0b", 3)).getLength(), 1u);
}

TEST(StringTest, DecodesEveryConstructorForm)
{
    EXPECT_EQ(String("h\xC3\xA9"), u32(U"h\u00E9"));
    // The units 0xD83D and 0xDE00 form one pair, so the four-unit array yields two characters.
    // With the explicit length 1 below, reading stops before the pair.
    unsigned short utf16[] = {0x0068, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(String(utf16), u32(U"h\U0001F600"));
    EXPECT_EQ(String(utf16, 1), "h");
    unsigned int units[] = {0x68, 0x110000, 0};
    // Code points are stored unchecked: 0x110000 is one past the last Unicode value and still
    // comes back unchanged.
    EXPECT_EQ(String(units).getCharAt(1), Char(0x110000));
    EXPECT_EQ(String(std::wstring(L"wide")), "wide");
    EXPECT_EQ(String(std::vector<Char>{U'v', U'e'}), "ve");
    EXPECT_EQ(String(std::string_view("view")), "view");
    unsigned char be[] = {0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43};
    EXPECT_EQ(String(be, 8, TextEncoding::getUTF16BE()), "AB"); // zero padding ends the text
    EXPECT_EQ(String("abc", TextEncoding::getASCII()), "abc");
}

TEST(StringTest, LoneHighSurrogateKeepsBothUnits)
{
    // 0x0041 is no low surrogate, so the unit read while looking for the second half of a pair
    // must be kept as a character of its own.
    unsigned short utf16[] = {0xD800, 0x0041, 0};
    String s(utf16);
    ASSERT_EQ(s.getLength(), 2u);
    EXPECT_EQ(s[0], Char(0xD800));
    EXPECT_EQ(s[1], U'A');
}

TEST(StringTest, DecodingErrorsPropagate)
{
    // 0xC3 announces a second byte that never comes. In the next case 0x80 is a continuation byte
    // with no lead byte before it.
    EXPECT_THROW(String("\xC3"), TextDecodingException);
    EXPECT_THROW(String("a\x80"), TextDecodingException);
    unsigned char high[] = {0x41, 0xFF};
    EXPECT_THROW(String(high, 2, TextEncoding::getASCII()), TextDecodingException);
}

TEST(StringTest, CompareWithString)
{
    struct Case {
        char const* a;
        char const* b;
        int expected;
    };
    // The first differing character decides; if there is none, the shorter text sorts first.
    Case const cases[] = {
        {"", "", 0}, {"a", "", 1}, {"", "a", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"b", "a", 1}, {"a", "b", -1},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(String(c.a).compareTo(String(c.b)), c.expected) << c.a << " vs " << c.b;
        // Against a C string only the sign of the result is checked, so it is reduced to -1, 0 or
        // 1 first. The String overload above must return exactly these values.
        int withText = String(c.a).compareTo(c.b);
        EXPECT_EQ((withText > 0) - (withText < 0), c.expected) << c.a << " vs text " << c.b;
    }
    // Code points compare as unsigned numbers.
    EXPECT_EQ(u32(U"\U0010FFFF").compareTo(u32(U"a")), 1);
    EXPECT_LT(String("a"), String("b"));
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE(String("abc") != "abd");
}

TEST(StringTest, CompareWithTextDecodesLazily)
{
    // The invalid byte lies after the first difference, so it is never decoded.
    EXPECT_LT(String("a").compareTo("b\xFF"), 0);
    // Here 'a' matches, so the comparison has to decode the next byte and meets the invalid one.
    EXPECT_THROW(String("ab").compareTo("a\xFF"), TextDecodingException);
    EXPECT_EQ(String("h\xC3\xA9").compareTo("h\xC3\xA9"), 0);
}

TEST(StringTest, CompareIgnoreCaseFoldsOnlyASCII)
{
    EXPECT_EQ(String("ABC").compareToIgnoreCase(String("abc")), 0);
    EXPECT_EQ(String("ABC").compareToIgnoreCase("abc"), 0);
    // U+00C9 is the capital of U+00E9, yet the two stay different. The overload for UTF-8 text,
    // where C3 89 is U+00C9, has to agree.
    EXPECT_NE(u32(U"\u00E9").compareToIgnoreCase(u32(U"\u00C9")), 0);
    EXPECT_NE(u32(U"\u00E9").compareToIgnoreCase("\xC3\x89"), 0);
}

TEST(StringTest, TerminatorOnlyBufferCountsAsEmptyText)
{
    // This buffer is not null, so isEmpty() says false although the length is 0. Code that means
    // "no characters" therefore cannot rely on isEmpty() alone.
    auto* buffer = StringBuffer::create(0);
    String s(buffer);
    EXPECT_FALSE(s.isEmpty());
    EXPECT_EQ(s.getLength(), 0u);
    EXPECT_EQ(s.compareTo(String()), 0);
    EXPECT_EQ(s.compareTo(""), 0);
    EXPECT_TRUE(s == String());
    EXPECT_TRUE(s.trim().isEmpty());
    EXPECT_TRUE(s.isBlank());
}

TEST(StringTest, CharAtOutsideTheTextIsZero)
{
    String abc("abc");
    // An index past the end gives 0 instead of an error, the same answer as for a zero character
    // inside the text.
    EXPECT_EQ(abc.getCharAt(NOT_FOUND), Char(0));
    EXPECT_EQ(abc.getCharAt(3), Char(0));
    EXPECT_EQ(String().getCharAt(0), Char(0));
    EXPECT_EQ(String().getCharAt(NOT_FOUND), Char(0));
}

TEST(StringTest, HashIsDjb2OverCodePoints)
{
    // The hash starts at 5381, and each character multiplies it by 33 and adds the code point. So
    // 5381 * 33 = 177573 is the base for one character, and "ab" gives (177573 + 97) * 33 + 98 =
    // 5863208.
    EXPECT_EQ(String().hash(), 5381u);
    EXPECT_EQ(String("a").hash(), 177573u + 'a');
    EXPECT_EQ(u32(U"\U0001F600").hash(), 177573u + 0x1F600);
    EXPECT_EQ(String("ab").hash(), (5381u * 33 + 'a') * 33 + 'b');
}

TEST(StringTest, Search)
{
    String abc("abc");
    // An empty pattern matches at any start up to the length, so 3 works in "abc" and 4 does not.
    // An empty text is the exception: even the empty pattern is not found in it.
    EXPECT_EQ(String().indexOf(String()), NOT_FOUND);
    EXPECT_EQ(abc.indexOf(String(), 3), 3u);
    EXPECT_EQ(abc.indexOf(String(), 4), NOT_FOUND);
    EXPECT_EQ(abc.lastIndexOf(String()), 3u);
    EXPECT_EQ(String().lastIndexOf(String()), NOT_FOUND);
    // Starting at 2 skips the match at 1, and the result still counts from the beginning of the
    // text.
    EXPECT_EQ(String("abcabc").indexOf(String("bc"), 2), 4u);
    EXPECT_EQ(String("abcabc").lastIndexOf(String("ab")), 3u);
    EXPECT_EQ(abc.indexOf(String("abcd")), NOT_FOUND);
    EXPECT_EQ(abc.indexOf(U'c', 3), NOT_FOUND);
    // The result of a failed search can be passed on as a start without a check in between.
    EXPECT_EQ(abc.indexOf(U'c', NOT_FOUND), NOT_FOUND);
    EXPECT_EQ(String("a/b/c").lastIndexOf(U'/'), 3u);
    EXPECT_EQ(abc.lastIndexOf(U'x'), NOT_FOUND);

    EXPECT_TRUE(abc.startsWith(String()));
    EXPECT_TRUE(abc.endsWith(String("bc")));
    EXPECT_FALSE(abc.startsWith(String("abcd")));
    EXPECT_TRUE(abc.contains(String("b")));
    // True although indexOf reports NOT_FOUND for the same pair, so contains is not the same as
    // testing the result of indexOf.
    EXPECT_TRUE(String().contains(String()));
    EXPECT_TRUE(abc.startsWithIgnoreCase(String("AB")));
    EXPECT_TRUE(abc.endsWithIgnoreCase(String("BC")));
    EXPECT_TRUE(abc.containsIgnoreCase(String("B")));
    EXPECT_FALSE(abc.containsIgnoreCase(String("abcd")));
}

TEST(StringTest, Substring)
{
    String abc("abc");
    // The end is clamped to the length, and a range covering the whole text returns the same
    // buffer without copying.
    EXPECT_EQ(abc.substring(0, NOT_FOUND).getStringBuffer(), abc.getStringBuffer());
    EXPECT_EQ(abc.substring(0, 10).getStringBuffer(), abc.getStringBuffer());
    // A start behind the end, or behind the whole text, gives empty text rather than an error.
    EXPECT_TRUE(abc.substring(2, 1).isEmpty());
    EXPECT_TRUE(abc.substring(5, 9).isEmpty());
    EXPECT_EQ(abc.substring(1, 10), "bc");
    EXPECT_EQ(abc.substring(1, 2), "b");
    EXPECT_EQ(abc.substring(1), "bc");
}

TEST(StringTest, TrimAndBlank)
{
    EXPECT_TRUE(String("\t\n\r ").trim().isEmpty());
    EXPECT_TRUE(String("\t\n\r ").isBlank());
    // Blank means space, tab, line feed or carriage return here. Vertical tab and form feed are
    // kept, unlike with isspace.
    EXPECT_EQ(String("\v x ").trim(), "\v x");
    EXPECT_FALSE(String("\f").isBlank());
    EXPECT_EQ(String(" a b\t").trim(), "a b");
    String plain("plain");
    EXPECT_EQ(plain.trim().getStringBuffer(), plain.getStringBuffer());
    EXPECT_TRUE(String().isBlank());
}

TEST(StringTest, Separate)
{
    struct Case {
        char const* text;
        std::vector<char const*> pieces;
    };
    // Only an empty piece at the very end is dropped: "a/" gives one piece, while "/a" and "a//b"
    // keep their empty ones. Empty text gives no pieces at all.
    Case const byChar[] = {
        {"a/b", {"a", "b"}}, {"/a", {"", "a"}}, {"a//b", {"a", "", "b"}},
        {"a/", {"a"}},       {"/a/", {"", "a"}}, {"", {}},
    };
    for (Case const& c : byChar) {
        std::vector<String> pieces;
        String(c.text).separate(pieces, U'/');
        // Has to stop the test on a mismatch, as the loop below indexes the expected pieces by the
        // actual count.
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.text;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i], c.pieces[i]) << c.text << " piece " << i;
        }
    }

    // separate appends to the vector and leaves earlier elements alone, so callers that reuse a
    // vector must clear it themselves.
    std::vector<String> pieces{String("kept")};
    String("a::b").separate(pieces, String("::"));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1], "a");
    EXPECT_EQ(pieces[2], "b");

    pieces.clear();
    // The third argument is the start position; 2 skips "x/".
    String("x/a/b").separate(pieces, U'/', 2);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "a");

    pieces.clear();
    // An empty separator must not loop forever: "abc" gives three pieces, the first of them empty.
    String("abc").separate(pieces, String());
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0].isEmpty());
}

TEST(StringTest, Derivation)
{
    String plain("plain");
    // When nothing matches, replace hands back the same buffer.
    EXPECT_EQ(plain.replace(U'x', U'y').getStringBuffer(), plain.getStringBuffer());
    EXPECT_EQ(String("a.b.c").replace(U'.', U'/'), "a/b/c");
    EXPECT_EQ(u32(U"az\u00E9").asUpperCase(), u32(U"AZ\u00E9"));
    EXPECT_EQ(u32(U"AZ\u00C9").asLowerCase(), u32(U"az\u00C9"));
    EXPECT_EQ(String("\"&'<>").asEscapedXmlString(), "&quot;&amp;&apos;&lt;&gt;");
    String text("no specials\x01");
    String escaped = text.asEscapedXmlString();
    EXPECT_EQ(escaped, text);
    // Unlike replace, escaping makes a new buffer even if no character changes. The control
    // character 0x01 passes through as it is.
    EXPECT_NE(escaped.getStringBuffer(), text.getStringBuffer());
    EXPECT_TRUE(String().asEscapedXmlString().isEmpty());
}

TEST(StringTest, CaseAndASCIITests)
{
    // Characters without case, such as digits, do not count against either test, and empty text
    // passes.
    EXPECT_TRUE(String("ABC1").isUpperCase());
    EXPECT_TRUE(String().isUpperCase());
    EXPECT_TRUE(String("abc1").isLowerCase());
    EXPECT_FALSE(String("aBc").isLowerCase());
    EXPECT_FALSE(u32(U"\u00E9").isASCII());
    EXPECT_TRUE(String().isASCII());
}

TEST(StringTest, StaticCreators)
{
    EXPECT_EQ(String::fromInt(-42), "-42");
    EXPECT_EQ(String::fromInt(255, 16), "FF");
    // A radix it does not support gives empty text, not an exception.
    EXPECT_TRUE(String::fromInt(10, 3).isEmpty());
    EXPECT_EQ(String::fromBool(true), "true");
    EXPECT_EQ(String::fromDouble(1.0), "1.0");
    EXPECT_EQ(String::fromFloat(0.5f), "0.5");
    EXPECT_EQ(String::createFromNativeCodePage("n\xC3\xA9"), u32(U"n\u00E9"));
}
