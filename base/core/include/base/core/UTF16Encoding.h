#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// UTF-16 in one byte order. A high surrogate without its low partner decodes as a code
// point of its own; no unit is ever lost.
class UTF16Encoding : public TextEncoding {
public:
    explicit constexpr UTF16Encoding(EndianMode mode) : mEndianMode(mode) {}
    // The shared instance of the given byte order.
    static UTF16Encoding const* getInstance(EndianMode mode);

    void writeChar(Char c, OutputStream* stream) const override;
    DecodedChars readChar(InputStream* stream) const override;
    int getMinBytesPerChar() const override { return 2; }
    int getMaxBytesPerChar() const override { return 2; }
    unsigned int getByteLength(void const* data) const override;
    DecodedChars decodeChar(unsigned char const* bytes, unsigned int byteCount, unsigned int& position) const override;
    unsigned int encodeChar(Char c, unsigned char* destination) const override;

private:
    template <class Reader>
    DecodedChars decode(Reader& reader) const;
    template <class Writer>
    void encode(Char c, Writer& writer) const;

    EndianMode mEndianMode;
};

} // namespace base::core
