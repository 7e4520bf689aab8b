#pragma once

#include "base/core/AbstractInputStream.h"
#include "base/core/SmartPtr.h"

namespace base::core {

// Reads the bytes of an inner stream under an encoding and byte order of its own
// (the inner stream's are not inherited). One thread at a time.
class DelegatingInputStream : public AbstractInputStream {
public:
    // A null encoding becomes UTF-8.
    DelegatingInputStream(InputStream* inner, TextEncoding const* encoding, EndianMode endianMode);
    DelegatingInputStream(InputStream* inner, EndianMode endianMode);

    uint8_t readByte() override { return mInner->readByte(); }
    uint32_t readBytes(uint8_t* buffer, uint32_t count) override { return mInner->readBytes(buffer, count); }
    void skipBytes(uint32_t count) override { mInner->skipBytes(count); }
    uint32_t numBytesAvailable() const override { return mInner->numBytesAvailable(); }
    bool canGetPosition() const override { return mInner->canGetPosition(); }
    uint32_t getPosition() const override { return mInner->getPosition(); }
    bool canGetLength() const override { return mInner->canGetLength(); }
    uint32_t getLength() const override { return mInner->getLength(); }
    bool canSeek() const override { return mInner->canSeek(); }
    void seek(uint32_t position) override { mInner->seek(position); }
    void close() override { mInner->close(); }

    InputStream* getInner() const { return mInner.get(); }

private:
    SmartPtr<InputStream> mInner;
};

} // namespace base::core
