#pragma once

#include <vector>

#include "base/core/OutputStream.h"

namespace base::core {

// Appends to a caller-owned byte vector. One thread at a time.
class VectorOutputStream : public OutputStream {
public:
    VectorOutputStream(std::vector<uint8_t>* target, TextEncoding const* encoding = nullptr,
                       EndianMode endianMode = EndianMode::BigEndian);

    void writeByte(uint8_t value) override;
    using OutputStream::writeBytes;
    void writeBytes(uint8_t const* data, uint32_t count) override;

private:
    std::vector<uint8_t>* mTarget; // not owned
};

} // namespace base::core
