#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// UTF-8, the text of every 8-bit boundary. Decoding accepts overlong forms, surrogates
// and values up to 0x1FFFFF as they decode; encoding drops values above 0x10FFFF.
class UTF8Encoding : public TextEncoding {
public:
    constexpr UTF8Encoding() = default;
    // The shared instance.
    static UTF8Encoding const* getInstance();

    void writeChar(Char c, OutputStream* stream) const override;
    DecodedChars readChar(InputStream* stream) const override;
    int getMinBytesPerChar() const override { return 1; }
    int getMaxBytesPerChar() const override { return 4; }
    unsigned int getByteLength(void const* data) const override;
    DecodedChars decodeChar(unsigned char const* bytes, unsigned int byteCount, unsigned int& position) const override;
    unsigned int encodeChar(Char c, unsigned char* destination) const override;

private:
    template <class Reader>
    DecodedChars decode(Reader& reader) const;
    template <class Writer>
    void encode(Char c, Writer& writer) const;

};

} // namespace base::core
