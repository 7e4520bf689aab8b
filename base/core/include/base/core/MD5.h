#pragma once

#include <cstdint>

namespace base::core {

// Working state of one MD5 digest (RFC 1321). Plain data; one thread at a time.
struct MD5Context {
    uint32_t countLow;  // bytes fed so far, modulo 2^29
    uint32_t countHigh; // carries of countLow: total = countHigh * 2^29 + countLow
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
    uint8_t block[64]; // a partial block waiting for more bytes
};

void md5Init(MD5Context& context);
void md5Update(MD5Context& context, uint8_t const* data, uint32_t count);
// Writes the 16-byte digest: a, b, c and d, each little endian.
void md5Final(MD5Context& context, uint8_t digest[16]);
// Compresses count / 64 whole blocks (count a non-zero multiple of 64) and
// returns the position after them.
uint8_t const* md5Transform(MD5Context& context, uint8_t const* data, uint32_t count);

} // namespace base::core
