/*
 * Moves text between characters and the encoded bytes of a stream, leaving the work on single
 * characters to the concrete encodings. Character arrays are encoded into a stack buffer that is
 * written out in chunks, while char texts are decoded as UTF-8 and written one character at a
 * time. Reading takes one decode after another, each giving one or two characters, and batches
 * them for a StringBuilder until a limit, a terminator or the end of the stream is reached.
 */
#include "base/core/TextEncoding.h"

#include <cstring>

#include "base/core/ASCIIEncoding.h"
#include "base/core/EOSException.h"
#include "base/core/ExtendedASCIIEncoding.h"
#include "base/core/Latin1Encoding.h"
#include "base/core/OutputStream.h"
#include "base/core/SafeASCIIEncoding.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncodingException.h"
#include "base/core/UTF16Encoding.h"
#include "base/core/UTF32Encoding.h"
#include "base/core/UTF8Encoding.h"

namespace base::core {

TextEncoding::~TextEncoding() = default;

void TextEncoding::writeString(String const& text, OutputStream* stream) const
{
    writeChars(text.getChars(), text.getLength(), stream);
}

void TextEncoding::writeChars(Char const* chars, unsigned int count, OutputStream* stream) const
{
    // encodeChar gives the bytes writeChar would, without one or more virtual stream
    // calls for every character.
    constexpr unsigned int kMaxCharBytes = 8;
    unsigned char chunk[1024];
    unsigned int used = 0;
    try {
        for (unsigned int i = 0; i < count; ++i) {
            // Writes out while 8 bytes may still be needed: at 1016 used bytes one more character
            // fits, at 1017 the chunk goes out first. An encoding that produced more than
            // kMaxCharBytes for a character could overrun the buffer.
            if (used > sizeof(chunk) - kMaxCharBytes) {
                stream->writeBytes(chunk, used);
                used = 0;
            }
            used += encodeChar(chars[i], chunk + used);
        }
    } catch (TextEncodingException const&) {
        // The characters before the one that cannot be encoded still reach the stream, as they
        // would with one write per character, and then the caller gets the exception.
        if (used > 0) {
            stream->writeBytes(chunk, used);
        }
        throw;
    }
    if (used > 0) {
        stream->writeBytes(chunk, used);
    }
}

void TextEncoding::writeString(char const* text, OutputStream* stream) const
{
    if (text == nullptr) {
        return;
    }
    auto const* bytes = reinterpret_cast<unsigned char const*>(text);
    unsigned int count = static_cast<unsigned int>(std::strlen(text));
    unsigned int position = 0;
    // The source is read as UTF-8 whatever encoding this object writes.
    TextEncoding const* utf8 = getUTF8();
    while (position < count) {
        // The loop ends because decodeChar moves position forward; nothing else here does.
        DecodedChars decoded = utf8->decodeChar(bytes, count, position);
        writeChar(decoded.first, stream);
        if (decoded.hasSecond) {
            writeChar(decoded.second, stream);
        }
    }
}

namespace {

// Gathers decoded code points in a local batch so that long texts cost few builder
// operations.
class CharBatch {
public:
    explicit CharBatch(StringBuilder& builder) : mBuilder(builder) {}
    // A full batch is emptied by the next add, not at once, so the owner must call flush after the
    // last character; no destructor does it.
    void add(Char c)
    {
        if (mCount == BATCH_SIZE) {
            flush();
        }
        mChars[mCount++] = c;
    }
    void flush()
    {
        mBuilder.append(mChars, static_cast<int>(mCount));
        mCount = 0;
    }

private:
    static constexpr unsigned int BATCH_SIZE = 4096;
    StringBuilder& mBuilder;
    Char mChars[BATCH_SIZE];
    unsigned int mCount = 0;
};

// Reads code points until maxChars are stored (-1: no limit) or the stream ends. With a
// terminator, the terminator or a 0 code point ends the text (consumed, not stored);
// without one, 0 code points are skipped.
String readText(TextEncoding const& encoding, InputStream* stream, int maxChars, Char const* terminator)
{
    // Of the negative values just -1 means no limit. For 0 and the others nothing is read from the
    // stream.
    if (maxChars != -1 && maxChars <= 0) {
        return String::EMPTY;
    }
    StringBuilder builder;
    CharBatch batch(builder);
    int stored = 0;
    auto hasRoom = [&] { return maxChars == -1 || stored < maxChars; };
    try {
        bool ended = false;
        while (!ended && hasRoom()) {
            DecodedChars decoded = encoding.readChar(stream);
            Char const chars[] = {decoded.first, decoded.second};
            // The limit is checked again between the two characters of one decode: with maxChars 3
            // and 2 already stored, the first takes the last place and the second is not stored.
            for (int i = 0; i < (decoded.hasSecond ? 2 : 1) && hasRoom(); ++i) {
                if (terminator != nullptr && (chars[i] == *terminator || chars[i] == 0)) {
                    // The break leaves just the inner loop; ended is what stops the outer one.
                    ended = true;
                    break;
                }
                if (chars[i] != 0) {
                    batch.add(chars[i]);
                    // Skipped 0 code points are not counted, so they use up nothing of maxChars.
                    ++stored;
                }
            }
        }
    } catch (EOSException const&) {
        // The end of the stream is the end of the text.
    }
    // Also reached after the EOSException, so the characters read before the stream ended are
    // kept.
    batch.flush();
    return String(builder);
}

} // namespace

String TextEncoding::readString(InputStream* stream, int maxChars) const
{
    return readText(*this, stream, maxChars, nullptr);
}

String TextEncoding::readStringUptoChar(InputStream* stream, Char terminator, int maxChars) const
{
    return readText(*this, stream, maxChars, &terminator);
}

// Gives the length in bytes, without the terminator, which must be present because nothing else
// bounds the scan. Stepping by whole units matters: for the bytes 41 00 00 42 00 00 the zero pair
// at offset 1 straddles two units, and the result is 4.
unsigned int TextEncoding::utf16ByteLen(void const* data)
{
    auto const* units = static_cast<unsigned char const*>(data);
    unsigned int n = 0;
    while (units[n] != 0 || units[n + 1] != 0) {
        n += 2;
    }
    return n;
}

// Works like utf16ByteLen in steps of four. Testing for four zero bytes makes the result
// independent of the byte order.
unsigned int TextEncoding::utf32ByteLen(void const* data)
{
    auto const* bytes = static_cast<unsigned char const*>(data);
    unsigned int n = 0;
    while (bytes[n] != 0 || bytes[n + 1] != 0 || bytes[n + 2] != 0 || bytes[n + 3] != 0) {
        n += 4;
    }
    return n;
}

TextEncoding const* TextEncoding::getASCII() { return ASCIIEncoding::getInstance(); }
TextEncoding const* TextEncoding::getSafeASCII() { return SafeASCIIEncoding::getInstance(); }
TextEncoding const* TextEncoding::getExtendedASCII() { return ExtendedASCIIEncoding::getInstance(); }
TextEncoding const* TextEncoding::getUTF8() { return UTF8Encoding::getInstance(); }
// Both system defaults are fixed to UTF-8; no locale setting is consulted.
TextEncoding const* TextEncoding::getOSDefault() { return UTF8Encoding::getInstance(); }
TextEncoding const* TextEncoding::getOSAPIDefault() { return UTF8Encoding::getInstance(); }
TextEncoding const* TextEncoding::getLatin1() { return Latin1Encoding::getInstance(); }
// A caller that names no byte order gets little-endian.
TextEncoding const* TextEncoding::getUTF16() { return UTF16Encoding::getInstance(EndianMode::LittleEndian); }
TextEncoding const* TextEncoding::getUTF16LE() { return UTF16Encoding::getInstance(EndianMode::LittleEndian); }
TextEncoding const* TextEncoding::getUTF16BE() { return UTF16Encoding::getInstance(EndianMode::BigEndian); }
TextEncoding const* TextEncoding::getUTF32LE() { return UTF32Encoding::getInstance(EndianMode::LittleEndian); }
TextEncoding const* TextEncoding::getUTF32BE() { return UTF32Encoding::getInstance(EndianMode::BigEndian); }
TextEncoding const* TextEncoding::getStringEncoding() { return UTF32Encoding::getInstance(EndianMode::LittleEndian); }

} // namespace base::core
