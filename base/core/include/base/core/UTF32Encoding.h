#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// UTF-32 in one byte order; code points pass unchecked both ways.
class UTF32Encoding : public TextEncoding {
public:
    explicit constexpr UTF32Encoding(EndianMode mode) : mEndianMode(mode) {}
    // The shared instance of the given byte order.
    static UTF32Encoding const* getInstance(EndianMode mode);

    void writeChar(Char c, OutputStream* stream) const override;
    DecodedChars readChar(InputStream* stream) const override;
    int getMinBytesPerChar() const override { return 4; }
    int getMaxBytesPerChar() const override { return 4; }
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
