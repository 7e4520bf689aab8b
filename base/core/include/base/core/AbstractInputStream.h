#pragma once

#include "base/core/InputStream.h"

namespace base::core {

// The default behaviour of InputStream on top of readBytes. Every typed read goes
// through the virtual operations, so overriding one (say readInt32Native) changes all
// reads built on it.
class AbstractInputStream : public InputStream {
public:
    // A null encoding becomes UTF-8.
    AbstractInputStream(TextEncoding const* encoding, EndianMode endianMode);
    ~AbstractInputStream() override = default;

    EndianMode getEndianMode() const override { return mEndianMode; }
    uint8_t readByte() override;
    uint32_t readBytes(uint8_t* buffer, uint32_t count) override = 0;
    void readReqBytes(uint8_t* buffer, uint32_t count) override;
    void skipBytes(uint32_t count) override;
    uint32_t numBytesAvailable() const override { return 0; }
    bool canGetPosition() const override { return false; }
    uint32_t getPosition() const override;
    bool canGetLength() const override { return false; }
    uint32_t getLength() const override;
    bool canSeek() const override { return false; }
    void seek(uint32_t position) override;
    void close() override {}
    TextEncoding const* getTextEncoding() const override { return mTextEncoding; }
    DecodedChars decodeChars(TextEncoding const* encoding) override;
    DecodedChars decodeChars() override;
    String readStringUptoChar(TextEncoding const* encoding, Char stop, int32_t maxChars) override;
    String readStringUptoChar(Char stop, int32_t maxChars) override;
    String readString(TextEncoding const* encoding, int32_t maxChars) override;
    String readString(int32_t maxChars) override;
    String readLine(TextEncoding const* encoding) override;
    String readLine() override;
    String readBinaryString() override;
    void setMaxBinaryStringBytes(uint32_t maxBytes) override { mMaxBinaryStringBytes = maxBytes; }
    uint32_t getMaxBinaryStringBytes() const override { return mMaxBinaryStringBytes; }
    bool readBool() override;

    int16_t readInt16BE() override;
    int16_t readInt16LE() override;
    int16_t readInt16Native() override;
    int16_t readInt16() override;
    int16_t readInt16(EndianMode mode) override;
    int32_t readInt32BE() override;
    int32_t readInt32LE() override;
    int32_t readInt32Native() override;
    int32_t readInt32() override;
    int32_t readInt32(EndianMode mode) override;
    int64_t readInt64BE() override;
    int64_t readInt64LE() override;
    int64_t readInt64Native() override;
    int64_t readInt64() override;
    int64_t readInt64(EndianMode mode) override;
    float readFloatBE() override;
    float readFloatLE() override;
    float readFloatNative() override;
    float readFloat() override;
    float readFloat(EndianMode mode) override;
    double readDoubleBE() override;
    double readDoubleLE() override;
    double readDoubleNative() override;
    double readDouble() override;
    double readDouble(EndianMode mode) override;

    // The largest binary string count that readBinaryString accepts whatever the
    // bound: a text of that many characters still fits a 32-bit process (4 bytes per
    // character).
    static constexpr uint32_t MAX_BINARY_STRING_COUNT = (1u << 29) - 1;

private:
    TextEncoding const* mTextEncoding; // not owned
    EndianMode mEndianMode;
    uint32_t mMaxBinaryStringBytes = UINT32_MAX;
};

} // namespace base::core
