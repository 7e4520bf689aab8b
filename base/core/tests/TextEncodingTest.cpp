/*
 * Checks that characters are encoded and decoded the same way through streams and through plain
 * memory. The helpers wrap the stream route, and tables pair each encoding with characters and
 * their bytes, which the memory route must reproduce. Later tests cover reading and writing whole
 * strings, where the stream position afterwards matters as much as the text, because the next read
 * continues from there. The byte vectors are declared before the streams that get their addresses,
 * so they outlive them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/EOSException.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/String.h"
#include "base/core/TextDecodingException.h"
#include "base/core/TextEncoding.h"
#include "base/core/TextEncodingException.h"
#include "base/core/VectorOutputStream.h"

using base::core::Char;
using base::core::DecodedChars;
using base::core::MemoryInputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::TextDecodingException;
using base::core::TextEncoding;
using base::core::TextEncodingException;
using base::core::VectorOutputStream;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes one character at a time, which makes it the reference for writeString further down. If a
// character raises, the bytes collected so far are lost with the local vector.
Bytes encode(TextEncoding const* encoding, std::vector<Char> const& chars)
{
    Bytes bytes;
    SmartPtr<VectorOutputStream> stream(new VectorOutputStream(&bytes));
    for (Char c : chars) {
        encoding->writeChar(c, stream.get());
    }
    return bytes;
}

// Stops on the position instead of waiting for an end-of-stream exception, so any exception that
// gets out comes from the bytes themselves.
std::vector<Char> decodeAll(TextEncoding const* encoding, Bytes const& bytes)
{
    SmartPtr<MemoryInputStream> stream(new MemoryInputStream(bytes.data(), static_cast<uint32_t>(bytes.size())));
    std::vector<Char> chars;
    while (stream->getPosition() < bytes.size()) {
        DecodedChars decoded = encoding->readChar(stream.get());
        chars.push_back(decoded.first);
        // One read can yield two characters: after a high surrogate the decoder has to consume the
        // next unit to look for its partner, and if that is none, it returns both.
        if (decoded.hasSecond) {
            chars.push_back(decoded.second);
        }
    }
    return chars;
}

// Gives "no error" when everything decodes, so a missing exception appears as a mismatch.
// Exceptions of an unrelated type pass through and fail the test.
String decodeError(TextEncoding const* encoding, Bytes const& bytes)
{
    try {
        decodeAll(encoding, bytes);
    } catch (TextDecodingException const& e) {
        return e.getMessage();
    }
    return "no error";
}

} // namespace

TEST(TextEncodingTest, EncodesInBothByteOrders)
{
    struct Case {
        TextEncoding const* encoding;
        std::vector<Char> chars;
        Bytes bytes;
    };
    // U+1F600 in UTF-16: subtracting 0x10000 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D
    // and whose lower ten bits 0x200 give 0xDE00. Characters an encoding cannot hold are treated
    // differently: UTF-8 drops 0x110000, while safe ASCII and Latin-1 write a question mark.
    Case const cases[] = {
        {TextEncoding::getUTF8(), {0xE9}, {0xC3, 0xA9}},
        {TextEncoding::getUTF8(), {0x1F600}, {0xF0, 0x9F, 0x98, 0x80}},
        {TextEncoding::getUTF8(), {0x20AC}, {0xE2, 0x82, 0xAC}},
        {TextEncoding::getUTF8(), {0xD800}, {0xED, 0xA0, 0x80}},
        {TextEncoding::getUTF8(), {0x110000, 0x41}, {0x41}},
        {TextEncoding::getUTF16BE(), {0x1F600}, {0xD8, 0x3D, 0xDE, 0x00}},
        {TextEncoding::getUTF16LE(), {0x1F600}, {0x3D, 0xD8, 0x00, 0xDE}},
        {TextEncoding::getUTF16LE(), {0x41}, {0x41, 0x00}},
        {TextEncoding::getUTF32BE(), {0x1F600}, {0x00, 0x01, 0xF6, 0x00}},
        {TextEncoding::getUTF32LE(), {0x1F600}, {0x00, 0xF6, 0x01, 0x00}},
        {TextEncoding::getSafeASCII(), {0xE9, 0x41}, {'?', 0x41}},
        {TextEncoding::getLatin1(), {0x20AC, 0xE9}, {'?', 0xE9}},
        {TextEncoding::getExtendedASCII(), {0xFF}, {0xFF}},
        {TextEncoding::getASCII(), {0x7F}, {0x7F}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(encode(c.encoding, c.chars), c.bytes);
        // The memory fast path writes the same bytes as the stream.
        Bytes direct;
        for (Char ch : c.chars) {
            // encodeChar is not told the size of the buffer, so it must have room for the longest
            // form, four bytes in these cases. The returned count is 0 for a character that is
            // dropped, and then nothing is appended.
            uint8_t scratch[8];
            unsigned int n = c.encoding->encodeChar(ch, scratch);
            direct.insert(direct.end(), scratch, scratch + n);
        }
        EXPECT_EQ(direct, c.bytes);
    }
}

TEST(TextEncodingTest, UnencodableCharactersRaise)
{
    try {
        encode(TextEncoding::getASCII(), {0xE9});
        ADD_FAILURE();
    } catch (TextEncodingException const& e) {
        // The message carries the character itself and the name of the encoding, so both are part
        // of what is checked.
        EXPECT_EQ(e.getMessage(), String(std::u32string_view(U"Character '\u00E9' cannot be encoded in ASCII format")));
    }
    try {
        encode(TextEncoding::getExtendedASCII(), {0x20AC});
        ADD_FAILURE();
    } catch (TextEncodingException const& e) {
        EXPECT_EQ(e.getMessage(),
                  String(std::u32string_view(U"Character '\u20AC' cannot be encoded in Extended ASCII format")));
    }
}

TEST(TextEncodingTest, Decodes)
{
    struct Case {
        TextEncoding const* encoding;
        Bytes bytes;
        std::vector<Char> chars;
    };
    // The UTF-8 decoder is lenient about values: it accepts an encoded surrogate, the two-byte
    // form of zero, and F7 BF BF BF, whose 21 one bits make 0x1FFFFF. In UTF-16 a surrogate
    // without its partner stays a character, whether it is followed by another unit, by the end of
    // the data or stands alone as a low one.
    Case const cases[] = {
        {TextEncoding::getUTF8(), {0xC3, 0xA9, 0x41}, {0xE9, 0x41}},
        {TextEncoding::getUTF8(), {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
        {TextEncoding::getUTF8(), {0xED, 0xA0, 0x80}, {0xD800}},
        {TextEncoding::getUTF8(), {0xC0, 0x80}, {0}},
        {TextEncoding::getUTF8(), {0xF7, 0xBF, 0xBF, 0xBF}, {0x1FFFFF}},
        {TextEncoding::getUTF16BE(), {0xD8, 0x3D, 0xDE, 0x00}, {0x1F600}},
        {TextEncoding::getUTF16BE(), {0xD8, 0x3D, 0x00, 0x41}, {0xD83D, 0x41}},
        {TextEncoding::getUTF16BE(), {0xD8, 0x3D}, {0xD83D}},
        {TextEncoding::getUTF16BE(), {0xDC, 0x00}, {0xDC00}},
        {TextEncoding::getUTF16LE(), {0x3D, 0xD8, 0x00, 0xDE}, {0x1F600}},
        {TextEncoding::getUTF32BE(), {0x00, 0x11, 0x00, 0x00}, {0x110000}},
        {TextEncoding::getUTF32LE(), {0x41, 0x00, 0x00, 0x00}, {0x41}},
        {TextEncoding::getSafeASCII(), {0x80, 0x41}, {'?', 0x41}},
        {TextEncoding::getLatin1(), {0xE9}, {0xE9}},
        {TextEncoding::getExtendedASCII(), {0xFF}, {0xFF}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(decodeAll(c.encoding, c.bytes), c.chars);
        // The memory fast path decodes the same characters.
        std::vector<Char> direct;
        unsigned int position = 0;
        while (position < c.bytes.size()) {
            // position is moved past the bytes consumed, which is what ends this loop. The total
            // size goes along so that a sequence cut off at the end can be noticed.
            DecodedChars d = c.encoding->decodeChar(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), position);
            direct.push_back(d.first);
            if (d.hasSecond) {
                direct.push_back(d.second);
            }
        }
        EXPECT_EQ(direct, c.chars);
    }
}

TEST(TextEncodingTest, DecodingErrors)
{
    struct Case {
        TextEncoding const* encoding;
        Bytes bytes;
        char const* message;
    };
    // A sequence that breaks off is reported as the end of the string, while a byte that does not
    // fit is reported as invalid. 0x80 cannot start a character, 0xF8 and 0xFF lie above the
    // four-byte lead bytes, and 0x28 lacks the continuation bits 10.
    Case const cases[] = {
        {TextEncoding::getUTF8(), {0xC3}, "Unexpected end of string"},
        {TextEncoding::getUTF8(), {0xF0, 0x9F, 0x98}, "Unexpected end of string"},
        {TextEncoding::getUTF8(), {0x80}, "Invalid UTF8 encoding"},
        {TextEncoding::getUTF8(), {0xF8, 0x80, 0x80, 0x80}, "Invalid UTF8 encoding"},
        {TextEncoding::getUTF8(), {0xFF}, "Invalid UTF8 encoding"},
        {TextEncoding::getUTF8(), {0xC3, 0x28}, "Invalid UTF8 encoding"},
        {TextEncoding::getUTF8(), {0xE2, 0x28, 0xA1}, "Invalid UTF8 encoding"},
        {TextEncoding::getASCII(), {0xFF}, "Invalid ASCII byte: FF"},
        {TextEncoding::getASCII(), {0x80}, "Invalid ASCII byte: 80"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(decodeError(c.encoding, c.bytes), c.message);
    }
}

TEST(TextEncodingTest, EndOfStreamBeforeACharacterIsTheStreamsOwn)
{
    Bytes none;
    Bytes odd{0x41};
    SmartPtr<MemoryInputStream> empty(new MemoryInputStream(none.data(), 0));
    // With no byte read, the stream's own exception comes through. Half a UTF-16 unit is treated
    // alike, whereas a UTF-8 sequence cut after its first byte is a decoding error.
    EXPECT_THROW(TextEncoding::getUTF8()->readChar(empty.get()), base::core::EOSException);
    SmartPtr<MemoryInputStream> oneByte(new MemoryInputStream(odd.data(), 1));
    EXPECT_THROW(TextEncoding::getUTF16LE()->readChar(oneByte.get()), base::core::EOSException);
}

TEST(TextEncodingTest, ReadString)
{
    Bytes bytes{'a', 0, 'b', 'c'};
    // Returns the position along with the text, to show how many bytes were consumed.
    auto read = [&](int maxChars) {
        SmartPtr<MemoryInputStream> stream(new MemoryInputStream(bytes.data(), static_cast<uint32_t>(bytes.size())));
        String s = TextEncoding::getUTF8()->readString(stream.get(), maxChars);
        return std::make_pair(s, stream->getPosition());
    };
    // A limit of 0 reads nothing, and so does -5; of these negative limits only -1 means no limit.
    EXPECT_EQ(read(0), std::make_pair(String(), 0u));
    EXPECT_EQ(read(-5), std::make_pair(String(), 0u));
    // The zero byte is skipped and does not count against the limit: all four bytes give "abc",
    // and a limit of 2 gives "ab" after three bytes.
    EXPECT_EQ(read(-1), std::make_pair(String("abc"), 4u));
    EXPECT_EQ(read(2), std::make_pair(String("ab"), 3u));

    // A long text crosses the batch boundary.
    Bytes longText(10000, 'x');
    SmartPtr<MemoryInputStream> stream(new MemoryInputStream(longText.data(), 10000));
    EXPECT_EQ(TextEncoding::getUTF8()->readString(stream.get(), -1).getLength(), 10000u);

    // The second code point of a broken surrogate pair counts against the limit too.
    Bytes broken{0xD8, 0x3D, 0x00, 0x41, 0x00, 0x42};
    SmartPtr<MemoryInputStream> cut(new MemoryInputStream(broken.data(), 6));
    // The broken pair is consumed in one step, so with a limit of 1 the 'A' is read but not
    // returned. The position is already at 4, and a following read would start at 'B'.
    EXPECT_EQ(TextEncoding::getUTF16BE()->readString(cut.get(), 1), String(std::u32string_view(U"\xD83D")));
    EXPECT_EQ(cut->getPosition(), 4u);
    SmartPtr<MemoryInputStream> whole(new MemoryInputStream(broken.data(), 6));
    // The literal is split because A and B are hex digits and would otherwise be taken into the
    // escape sequence.
    EXPECT_EQ(TextEncoding::getUTF16BE()->readString(whole.get(), -1), String(std::u32string_view(U"\xD83D" U"AB")));

    // A decoding error is not the end of the text.
    Bytes bad{'a', 0xFF};
    SmartPtr<MemoryInputStream> badStream(new MemoryInputStream(bad.data(), 2));
    EXPECT_THROW(TextEncoding::getUTF8()->readString(badStream.get(), -1), TextDecodingException);
}

TEST(TextEncodingTest, ReadStringUptoChar)
{
    Bytes bytes{'a', 'b', '\n', 'c', 'd'};
    SmartPtr<MemoryInputStream> stream(new MemoryInputStream(bytes.data(), 5));
    // The terminator is consumed but not returned, so the next call begins right after it at
    // position 3. That call finds no terminator and takes the end of the stream as the end of the
    // text.
    EXPECT_EQ(TextEncoding::getUTF8()->readStringUptoChar(stream.get(), U'\n', -1), "ab");
    EXPECT_EQ(stream->getPosition(), 3u);
    EXPECT_EQ(TextEncoding::getUTF8()->readStringUptoChar(stream.get(), U'\n', -1), "cd");

    SmartPtr<MemoryInputStream> limited(new MemoryInputStream(bytes.data(), 5));
    // When the limit is reached first, reading stops right there and nothing further is consumed,
    // so the rest of the line is still in the stream.
    EXPECT_EQ(TextEncoding::getUTF8()->readStringUptoChar(limited.get(), U'\n', 1), "a");
    EXPECT_EQ(limited->getPosition(), 1u);
    EXPECT_TRUE(TextEncoding::getUTF8()->readStringUptoChar(limited.get(), U'\n', 0).isEmpty());
    EXPECT_EQ(limited->getPosition(), 1u);

    // A terminator in second place ends the text as well.
    Bytes pair{0xD8, 0x3D, 0x00, 0x0A, 0x00, 0x43};
    SmartPtr<MemoryInputStream> pairStream(new MemoryInputStream(pair.data(), 6));
    EXPECT_EQ(TextEncoding::getUTF16BE()->readStringUptoChar(pairStream.get(), U'\n', -1),
              String(std::u32string_view(U"\xD83D")));
    // The position is behind the terminator, with the last character still unread.
    EXPECT_EQ(pairStream->getPosition(), 4u);

    Bytes zero{'a', 0, 'b'};
    SmartPtr<MemoryInputStream> zeroStream(new MemoryInputStream(zero.data(), 3));
    // Unlike in readString, a zero ends the text here. It is consumed like a terminator, which
    // leaves 'b' in the stream.
    EXPECT_EQ(TextEncoding::getUTF8()->readStringUptoChar(zeroStream.get(), U'\n', -1), "a");
    EXPECT_EQ(zeroStream->getPosition(), 2u);
}

TEST(TextEncodingTest, WriteStringReencodesUTF8)
{
    Bytes bytes;
    SmartPtr<VectorOutputStream> stream(new VectorOutputStream(&bytes));
    // A plain C string is taken as UTF-8 and converted, so C3 A9 becomes 00 E9. The second call
    // continues directly after the first, with no byte order mark or terminator between them.
    TextEncoding::getUTF16BE()->writeString("A\xC3\xA9", stream.get());
    TextEncoding::getUTF16BE()->writeString(String("B"), stream.get());
    EXPECT_EQ(bytes, (Bytes{0x00, 0x41, 0x00, 0xE9, 0x00, 0x42}));
}

TEST(TextEncodingTest, WriteStringMatchesWriteCharAcrossChunks)
{
    // Long enough to span several of writeString's chunks, with characters of every
    // UTF-8 length landing on their edges.
    std::u32string text;
    // Cycles through characters of one to four UTF-8 bytes, ten bytes a round. The 900 characters
    // make 225 rounds, or 2250 bytes in UTF-8.
    for (int i = 0; i < 900; ++i)
        text += std::u32string(U"a\u00E9\u20AC\U0001F600").substr(static_cast<std::size_t>(i % 4), 1);
    std::vector<Char> const chars(text.begin(), text.end());
    for (TextEncoding const* encoding : {TextEncoding::getUTF8(), TextEncoding::getUTF16BE(), TextEncoding::getUTF32LE()}) {
        Bytes bytes;
        SmartPtr<VectorOutputStream> stream(new VectorOutputStream(&bytes));
        encoding->writeString(String(std::u32string_view(text)), stream.get());
        // Writing in chunks must give exactly the bytes of writing character by character; a
        // character split or lost at an edge would show here.
        EXPECT_EQ(bytes, encode(encoding, chars));
    }

    // What comes before an unencodable character is still written.
    Bytes bytes;
    SmartPtr<VectorOutputStream> stream(new VectorOutputStream(&bytes));
    EXPECT_THROW(TextEncoding::getASCII()->writeString(String(std::u32string_view(U"ab\u00E9c")), stream.get()),
                 TextEncodingException);
    // Characters already converted have to reach the stream before the exception leaves, and the
    // 'c' behind the failing one must not.
    EXPECT_EQ(bytes, (Bytes{'a', 'b'}));
}

TEST(TextEncodingTest, SizesAndByteLengths)
{
    struct Case {
        TextEncoding const* encoding;
        int minBytes;
        int maxBytes;
    };
    // For UTF-16 both sizes describe a single unit. A character above U+FFFF takes four bytes
    // although the maximum says 2, so a buffer sized by this number alone does not cover pairs.
    Case const cases[] = {
        {TextEncoding::getASCII(), 1, 1},   {TextEncoding::getSafeASCII(), 1, 1}, {TextEncoding::getExtendedASCII(), 1, 1},
        {TextEncoding::getUTF8(), 1, 4},    {TextEncoding::getLatin1(), 1, 1},    {TextEncoding::getUTF16LE(), 2, 2},
        {TextEncoding::getUTF16BE(), 2, 2}, {TextEncoding::getUTF32LE(), 4, 4},   {TextEncoding::getUTF32BE(), 4, 4},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.encoding->getMinBytesPerChar(), c.minBytes);
        EXPECT_EQ(c.encoding->getMaxBytesPerChar(), c.maxBytes);
    }
    uint8_t utf16[] = {0x41, 0x00, 0x00, 0x41, 0x00, 0x00};
    // The search for the terminator goes unit by unit: bytes 1 and 2 are both zero but belong to
    // different units, so the text ends at offset 4.
    EXPECT_EQ(TextEncoding::getUTF16BE()->getByteLength(utf16), 4u);
    // The second unit is 0x10000, whose first two bytes are zero; only four zero bytes in one unit
    // end the text, which gives a length of 8.
    uint8_t utf32[] = {0x41, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(TextEncoding::getUTF32LE()->getByteLength(utf32), 8u);
    EXPECT_EQ(TextEncoding::getUTF8()->getByteLength("h\xC3\xA9"), 3u);

    // Encodings are shared instances, so comparing pointers is enough to tell whether two getters
    // mean the same one.
    EXPECT_EQ(TextEncoding::getOSDefault(), TextEncoding::getUTF8());
    EXPECT_EQ(TextEncoding::getOSAPIDefault(), TextEncoding::getUTF8());
    EXPECT_EQ(TextEncoding::getUTF16(), TextEncoding::getUTF16LE());
    EXPECT_EQ(TextEncoding::getStringEncoding(), TextEncoding::getUTF32LE());
    EXPECT_NE(TextEncoding::getUTF16LE(), TextEncoding::getUTF16BE());
}
