#pragma once

#include "base/core/TextEncoding.h"

namespace base::core {

// 7-bit ASCII; anything else fails in both directions.
class ASCIIEncoding : public TextEncoding {
public:
    constexpr ASCIIEncoding() = default;
    // The shared instance.
    static ASCIIEncoding const* getInstance();

    void writeChar(Char c, OutputStream* stream) const override;
    DecodedChars readChar(InputStream* stream) const override;
    int getMinBytesPerChar() const override { return 1; }
    int getMaxBytesPerChar() const override { return 1; }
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
