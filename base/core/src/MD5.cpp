/*
 * Computes MD5 digests as defined in RFC 1321 over data that may arrive in pieces. Call md5Init
 * first, md5Update for each piece and md5Final last; md5Final also zeroes the context, so another
 * digest needs md5Init again. Between calls, the context holds the four state words, the length so
 * far and up to 63 bytes that do not yet fill a block. Full blocks go through md5Transform,
 * straight from the caller's data where possible.
 */
#include "base/core/MD5.h"

#include <cstring>

namespace base::core {

namespace {

// n must be 1 to 31, as a shift by 32 would be undefined; the table S uses 4 to 23.
constexpr uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Takes the bit of y where x is 1 and that of z where x is 0. G does the same with z choosing
// between x and y.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-round sine constants and shifts of RFC 1321.
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int S[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// Assembling single bytes gives the same result on either byte order and needs no alignment of the
// input.
uint32_t loadLE32(uint8_t const* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

void md5Init(MD5Context& context) {
    context.countLow = 0;
    context.countHigh = 0;
    context.a = 0x67452301;
    context.b = 0xefcdab89;
    context.c = 0x98badcfe;
    context.d = 0x10325476;
}

// count must be a multiple of 64, because a partial block would be read past its end. Returns the
// position just after the consumed data.
uint8_t const* md5Transform(MD5Context& context, uint8_t const* data, uint32_t count) {
    uint32_t a = context.a, b = context.b, c = context.c, d = context.d;
    for (uint32_t offset = 0; offset < count; offset += 64, data += 64) {
        uint32_t words[16];
        for (int i = 0; i < 16; ++i)
            words[i] = loadLE32(data + 4 * i);
        // Added back after the 64 steps, which chains each block to the one before.
        uint32_t const savedA = a, savedB = b, savedC = c, savedD = d;
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = F(b, c, d);
                g = i;
            } else if (i < 32) {
                f = G(b, c, d);
                // Each group of 16 steps visits all 16 words in its own order: here 1, 6, 11 and
                // so on, from 32 on 5, 8, 11, and from 48 on 0, 7, 14.
                g = (5 * i + 1) & 15;
            } else if (i < 48) {
                f = H(b, c, d);
                g = (3 * i + 5) & 15;
            } else {
                f = I(b, c, d);
                g = (7 * i) & 15;
            }
            // Must be computed before the registers move along, since it uses the old values of
            // all four.
            uint32_t const next = b + rotateLeft(a + f + K[i] + words[g], S[i]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        a += savedA;
        b += savedB;
        c += savedC;
        d += savedD;
    }
    context.a = a;
    context.b = b;
    context.c = c;
    context.d = d;
    return data;
}

void md5Update(MD5Context& context, uint8_t const* data, uint32_t count) {
    uint32_t const saved = context.countLow;
    // countLow holds the byte count modulo 2^29, so that its value times 8 still fits 32 bits;
    // countHigh counts the multiples of 2^29 bytes, which are the upper 32 bits of the bit length.
    context.countLow = (saved + count) & 0x1FFFFFFF;
    // A smaller value than before means a carry: 0x1FFFFFFF plus 1 gives 0. Whole multiples of
    // 2^29 within count itself are added below.
    if (context.countLow < saved)
        context.countHigh++;
    context.countHigh += count >> 29;

    uint32_t const used = saved & 0x3F;
    if (used != 0) {
        uint32_t const free = 64 - used;
        // With 60 bytes waiting, 3 more are just stored; 4 more fill the block and go on to be
        // hashed.
        if (count < free) {
            std::memcpy(context.block + used, data, count);
            return;
        }
        std::memcpy(context.block + used, data, free);
        md5Transform(context, context.block, 64);
        data += free;
        count -= free;
    }
    if (count >= 64) {
        // Of 200 bytes, 192 are hashed in place and the last 8 are kept for later.
        data = md5Transform(context, data, count & ~uint32_t(0x3F));
        count &= 0x3F;
    }
    std::memcpy(context.block, data, count);
}

void md5Final(MD5Context& context, uint8_t digest[16]) {
    uint32_t used = context.countLow & 0x3F;
    // There is room for this byte, as md5Update leaves at most 63 waiting.
    context.block[used++] = 0x80;
    uint32_t free = 64 - used;
    // The length needs the last 8 bytes of a block. A 55-byte tail leaves exactly 8 after the
    // marker; a 56-byte tail leaves 7, so a further block is needed.
    if (free < 8) {
        std::memset(context.block + used, 0, free);
        md5Transform(context, context.block, 64);
        used = 0;
        free = 64;
    }
    std::memset(context.block + used, 0, free - 8);
    // The length is stored in bits, low word first: 3 bytes give 24.
    storeLE32(context.block + 56, context.countLow << 3);
    storeLE32(context.block + 60, context.countHigh);
    md5Transform(context, context.block, 64);
    storeLE32(digest, context.a);
    storeLE32(digest + 4, context.b);
    storeLE32(digest + 8, context.c);
    storeLE32(digest + 12, context.d);
    std::memset(&context, 0, sizeof(context));
}

} // namespace base::core
