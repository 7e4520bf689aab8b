#pragma once

#include "base/core/Char.h"
#include "base/core/EndianMode.h"

namespace base::core {

class InputStream;
class OutputStream;
class String;

// One decoded character: one code point, or two when UTF-16 must keep a high
// surrogate that is not followed by a low one.
struct DecodedChars {
    Char first = 0;
    Char second = 0;
    bool hasSecond = false;
};

// Turns code points into bytes on an output stream and bytes from an input stream
// into code points. Nine shared, immutable instances exist for the process (see the
// getters); they are never deleted and any thread may use them without locking.
class TextEncoding {
public:
    constexpr TextEncoding() = default;
    TextEncoding(TextEncoding const&) = delete;
    TextEncoding& operator=(TextEncoding const&) = delete;
    virtual ~TextEncoding();

    // Encodes one code point onto the stream.
    virtual void writeChar(Char c, OutputStream* stream) const = 0;
    virtual void writeString(String const& text, OutputStream* stream) const;
    // The same bytes as writeChar for each code point in order, handed to the stream a
    // chunk at a time. A character that cannot be encoded raises after the ones before
    // it have been written.
    void writeChars(Char const* chars, unsigned int count, OutputStream* stream) const;
    // Zero-terminated UTF-8 text, re-encoded in this encoding.
    virtual void writeString(char const* text, OutputStream* stream) const;
    // Decodes one character. The stream's end before a character is the stream's own
    // EOSException.
    virtual DecodedChars readChar(InputStream* stream) const = 0;
    // Up to maxChars code points (-1: no limit) until the end of the stream; 0 code
    // points are skipped. maxChars 0 or below -1 gives the empty text.
    virtual String readString(InputStream* stream, int maxChars) const;
    // Up to the terminator or a 0 code point (consumed, not stored), maxChars code
    // points or the end of the stream.
    virtual String readStringUptoChar(InputStream* stream, Char terminator, int maxChars) const;
    virtual int getMinBytesPerChar() const = 0;
    virtual int getMaxBytesPerChar() const = 0;
    // Bytes of a zero-terminated buffer in this encoding, the terminator excluded.
    virtual unsigned int getByteLength(void const* data) const = 0;

    // The same as readChar over plain memory: decodes the character at `position` of
    // `bytes` and moves `position` past it. The end of the bytes before a character
    // raises EOSException, as a stream would.
    virtual DecodedChars decodeChar(unsigned char const* bytes, unsigned int byteCount,
                                    unsigned int& position) const = 0;
    // The same as writeChar into plain memory: writes the encoded character to
    // `destination` (room for at least 8 bytes) and returns the number of bytes.
    virtual unsigned int encodeChar(Char c, unsigned char* destination) const = 0;

    static unsigned int utf16ByteLen(void const* data);
    static unsigned int utf32ByteLen(void const* data);

    static TextEncoding const* getASCII();
    // ASCII that writes and reads "?" for everything outside it; never fails.
    static TextEncoding const* getSafeASCII();
    static TextEncoding const* getExtendedASCII();
    static TextEncoding const* getUTF8();
    // The operating system's 8-bit text: UTF-8.
    static TextEncoding const* getOSDefault();
    static TextEncoding const* getOSAPIDefault();
    static TextEncoding const* getLatin1();
    static TextEncoding const* getUTF16();
    static TextEncoding const* getUTF16LE();
    static TextEncoding const* getUTF16BE();
    static TextEncoding const* getUTF32LE();
    static TextEncoding const* getUTF32BE();
    // The encoding of String contents themselves: UTF-32, little endian.
    static TextEncoding const* getStringEncoding();
};

} // namespace base::core

// The overrides every concrete encoding declares, with its minimum and maximum bytes
// per character; BASE_CORE_DEFINE_ENCODING_ENTRY_POINTS (src/EncodingIO.h) defines the
// four stream and memory entry points on top of the class's `decode` and `encode`
// templates, and each class defines `getByteLength` and the two templates itself.
// Leaves the class body in private access.
#define BASE_CORE_DECLARE_ENCODING_ENTRY_POINTS(minBytesPerChar, maxBytesPerChar)                                  \
public:                                                                                                            \
    void writeChar(Char c, OutputStream* stream) const override;                                                   \
    DecodedChars readChar(InputStream* stream) const override;                                                     \
    int getMinBytesPerChar() const override { return minBytesPerChar; }                                            \
    int getMaxBytesPerChar() const override { return maxBytesPerChar; }                                            \
    unsigned int getByteLength(void const* data) const override;                                                   \
    DecodedChars decodeChar(unsigned char const* bytes, unsigned int byteCount, unsigned int& position) const       \
        override;                                                                                                  \
    unsigned int encodeChar(Char c, unsigned char* destination) const override;                                    \
                                                                                                                   \
private:                                                                                                           \
    template <class Reader>                                                                                        \
    DecodedChars decode(Reader& reader) const;                                                                     \
    template <class Writer>                                                                                        \
    void encode(Char c, Writer& writer) const;
