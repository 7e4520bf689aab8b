#pragma once

#include <vector>

#include "base/core/AbstractInputStream.h"

namespace base::core {

// Reads a caller-owned byte vector; sees bytes appended between reads. Position,
// length and seeking are not supported. One thread at a time.
class VectorInputStream : public AbstractInputStream {
public:
    VectorInputStream(std::vector<uint8_t> const* source, TextEncoding const* encoding = nullptr,
                      EndianMode endianMode = EndianMode::BigEndian);

    uint32_t readBytes(uint8_t* buffer, uint32_t count) override;

private:
    std::vector<uint8_t> const* mSource; // not owned
    uint32_t mPosition = 0;
};

} // namespace base::core
