/*
 * Checks MD5 and Base64 against known vectors, then the pipe name built from both. The helpers
 * turn the C-style interfaces into strings: md5Hex runs init, update and final in that order and
 * prints the digest, and encode takes over the buffer that base64Encode returns. The last test
 * recomputes a pipe name from these same parts, so a fault in MD5 or Base64 shows up in the
 * earlier tests first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/Base64.h"
#include "base/core/HashedName.h"
#include "base/core/MD5.h"
#include "base/core/String.h"
#include "base/core/UserName.h"

using namespace base::core;

namespace {

// Writes the high four bits first: 0xd4 becomes digits[13] and digits[4], which is "d4".
std::string hex(uint8_t const* bytes, size_t count)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// With pieceSize 0 the input goes in as one update. Otherwise it is cut up and the last piece may
// be shorter: 80 bytes in pieces of 63 give updates of 63 and 17. Empty input in pieces makes no
// update call.
std::string md5Hex(std::string const& input, size_t pieceSize = 0)
{
    MD5Context context;
    md5Init(context);
    auto const* data = reinterpret_cast<uint8_t const*>(input.data());
    if (pieceSize == 0) {
        md5Update(context, data, static_cast<uint32_t>(input.size()));
    } else {
        for (size_t offset = 0; offset < input.size(); offset += pieceSize)
            md5Update(context, data + offset, static_cast<uint32_t>(std::min(pieceSize, input.size() - offset)));
    }
    uint8_t digest[16];
    md5Final(context, digest);
    return hex(digest, 16);
}

std::string encode(std::string const& input, char const* alphabet)
{
    // Starts at a value that none of the results here has as its length, so an encoder that left
    // it unwritten would be noticed.
    uint32_t length = 99;
    char* const text =
        base64Encode(reinterpret_cast<uint8_t const*>(input.data()), static_cast<int32_t>(input.size()), &length, alphabet);
    std::string result(text);
    EXPECT_EQ(length, result.size());
    // The buffer is the caller's to free, and result has copied the text by now.
    std::free(text);
    return result;
}

char const STANDARD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

TEST(MD5Test, Rfc1321TestSuite)
{
    struct Case {
        char const* input;
        char const* digest;
    };
    Case const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(md5Hex(c.input), c.digest) << c.input;
        // The same digest whatever the pieces the bytes arrive in.
        EXPECT_EQ(md5Hex(c.input, 1), c.digest) << c.input;
        // One byte short of MD5's 64-byte block, so a second update first has to complete a partly
        // filled block.
        EXPECT_EQ(md5Hex(c.input, 63), c.digest) << c.input;
    }
}

TEST(MD5Test, PaddingAcrossBlockBoundaries)
{
    // 55, 56 and 64 bytes put the length field in the same, the next and a fresh block.
    EXPECT_EQ(md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    // Padding needs at least one byte and the length eight: 55 + 9 = 64 still fits, 56 + 9 = 65
    // does not.
    EXPECT_EQ(md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
    // 244 updates of 4096 bytes and a last one of 576.
    EXPECT_EQ(md5Hex(std::string(1000000, 'a'), 4096), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Base64Test, Rfc4648Vectors)
{
    struct Case {
        char const* input;
        char const* encoded;
    };
    // One leftover byte gives two characters and ==, two give three characters and =. For example,
    // f is 0x66, bits 011001 100000 after filling up, so Z, g and ==.
    Case const cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (Case const& c : cases)
        EXPECT_EQ(encode(c.input, STANDARD_ALPHABET), c.encoded) << c.input;
}

TEST(Base64Test, FileNameAlphabetReplacesOnlyTheSlash)
{
    std::string const bytes("\xFB\xFF\xBF", 3); // 111110 111111 111110 111111
    // The four groups are 62, 63, 62 and 63, and the two alphabets differ at index 63.
    EXPECT_EQ(encode(bytes, STANDARD_ALPHABET), "+/+/");
    EXPECT_EQ(encode(bytes, FILE_NAME_SAFE_BASE64_ALPHABET), "+-+-");

    // The digest of abc: standard form kAFQmDzST7DWlj99KOF/cg==.
    uint8_t const digest[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(encode(std::string(reinterpret_cast<char const*>(digest), 16), FILE_NAME_SAFE_BASE64_ALPHABET),
              "kAFQmDzST7DWlj99KOF-cg==");
}

TEST(HashedNameTest, DigestOfUserNameAndText)
{
    std::string const name = hashedUserPipeName("tonvik/engine/plugin-main");
    // 16 bytes are five groups of three, which give 20 characters, and one leftover byte, which
    // gives two characters and ==.
    ASSERT_EQ(name.size(), 24u);
    EXPECT_EQ(name.substr(22), "==");
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name, hashedUserPipeName("tonvik/engine/plugin-main"));
    EXPECT_NE(name, hashedUserPipeName("tonvik/engine/plugin-worker0"));

    // The same as digesting "<user>-<text>" in UTF-8 by hand.
    std::string const text = "p\xC3\xA9";
    std::string const input = getUserName().getStdString() + "-" + text;
    MD5Context context;
    md5Init(context);
    md5Update(context, reinterpret_cast<uint8_t const*>(input.data()), static_cast<uint32_t>(input.size()));
    uint8_t digest[16];
    md5Final(context, digest);
    // The explicit length keeps a zero byte in the digest from ending the string early.
    EXPECT_EQ(hashedUserPipeName(String(text)),
              encode(std::string(reinterpret_cast<char const*>(digest), 16), FILE_NAME_SAFE_BASE64_ALPHABET));
}
