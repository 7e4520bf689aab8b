/*
 * Exercises reading of typed values, binary strings, arrays and lines through the common input
 * stream interface, on well-formed, truncated and oversized data. Most cases build a byte vector,
 * by hand or with VectorOutputStream, and read it back through an in-memory stream.
 * TricklingInputStream takes that place where short reads or the calls reaching the source matter,
 * as in the BufferedInputStream tests. The distinction running through the error cases is between
 * EOSException, when the data runs out, and another IOException, when a value or count is refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "base/core/BufferedInputStream.h"
#include "base/core/DelegatingInputStream.h"
#include "base/core/EOSException.h"
#include "base/core/IOException.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/ScopedMemoryManager.h"
#include "base/core/String.h"
#include "base/core/TextDecodingException.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"

using namespace base::core;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the bytes in a base class because bases are constructed before members and in the order
// they are listed. Listed first, it is ready when MemoryInputStream takes the pointer; a data
// member would not exist yet.
struct ByteStorage {
    Bytes bytes;
};

// A memory stream that keeps its own copy of the bytes.
class OwnedMemoryInputStream : private ByteStorage, public MemoryInputStream {
public:
    // The parameter hides the inherited member of the same name and is empty after the move. The
    // qualified ByteStorage::bytes is therefore needed for both the pointer and the size.
    OwnedMemoryInputStream(Bytes bytes, EndianMode mode)
        : ByteStorage{std::move(bytes)},
          MemoryInputStream(ByteStorage::bytes.data(), static_cast<uint32_t>(ByteStorage::bytes.size()), nullptr, mode)
    {
    }
};

SmartPtr<InputStream> over(Bytes bytes, EndianMode mode = EndianMode::BigEndian)
{
    return SmartPtr<InputStream>(new OwnedMemoryInputStream(std::move(bytes), mode));
}

// A source that hands out at most `piece` bytes per call and counts the calls.
class TricklingInputStream : public AbstractInputStream {
public:
    TricklingInputStream(Bytes bytes, uint32_t piece)
        : AbstractInputStream(nullptr, EndianMode::BigEndian), mBytes(std::move(bytes)), mPiece(piece)
    {
    }
    // Returns the smallest of the request, the piece size and the remaining bytes, so 0 at the
    // end. With a piece of 7, a request for 2000 yields 7. The log keeps what was asked for, not
    // what was delivered. The subtraction relies on mPosition being at most the size.
    uint32_t readBytes(uint8_t* buffer, uint32_t count) override
    {
        ++calls;
        requested.push_back(count);
        uint32_t const n = std::min({count, mPiece, static_cast<uint32_t>(mBytes.size() - mPosition)});
        std::memcpy(buffer, mBytes.data() + mPosition, n);
        mPosition += n;
        return n;
    }
    bool canSeek() const override { return true; }
    // Sets the position without a range check, so callers have to stay within the data.
    void seek(uint32_t position) override
    {
        ++seeks;
        mPosition = position;
    }

    int calls = 0;
    int seeks = 0;
    std::vector<uint32_t> requested;

private:
    Bytes mBytes;
    uint32_t mPiece;
    uint32_t mPosition = 0;
};

} // namespace

TEST(InputStreamTest, TypedValuesInBothByteOrders)
{
    // The values lie back to back: 2, 4 and 8 bytes of integers, then 1.0 as a float (3F800000)
    // and as a double (3FF0 and six zero bytes).
    Bytes const bytes = {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 1, 0x3F, 0x80, 0, 0,
                         0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    SmartPtr<InputStream> big = over(bytes, EndianMode::BigEndian);
    EXPECT_EQ(big->readInt16(), 0x1234);
    EXPECT_EQ(big->readInt32(), 0x12345678);
    EXPECT_EQ(big->readInt64(), 1);
    EXPECT_EQ(big->readFloat(), 1.0f);
    EXPECT_EQ(big->readDouble(), 1.0);

    SmartPtr<InputStream> little = over(bytes, EndianMode::LittleEndian);
    EXPECT_EQ(little->readInt16(), 0x3412);
    EXPECT_EQ(little->readInt32(), 0x78563412);
    // The single 1 is the last of the eight bytes, which in little endian is the most significant
    // one.
    EXPECT_EQ(little->readInt64(), int64_t(0x0100000000000000));

    // Any mode other than 0 reads little endian.
    SmartPtr<InputStream> odd = over(bytes);
    EXPECT_EQ(odd->readInt16(static_cast<EndianMode>(7)), 0x3412);

    // A big-endian float is followed by a little-endian double. The stream itself is big endian,
    // so readDoubleLE succeeds only if it ignores the stream's mode.
    Bytes const floats = {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    SmartPtr<InputStream> explicitOrder = over(floats);
    EXPECT_EQ(explicitOrder->readFloatBE(), 1.0f);
    EXPECT_EQ(explicitOrder->readDoubleLE(), 1.0);
}

TEST(InputStreamTest, ValuesRoundTripThroughTheWriterInBothByteOrders)
{
    for (EndianMode mode : {EndianMode::BigEndian, EndianMode::LittleEndian}) {
        Bytes bytes;
        SmartPtr<OutputStream> out(new VectorOutputStream(&bytes, nullptr, mode));
        out->writeInt16(-3);
        // Only the top bit is set, which exposes mistakes in handling the sign.
        out->writeInt32(std::numeric_limits<int32_t>::min());
        out->writeInt64(-1234567890123LL);
        out->writeFloat(-0.5f);
        out->writeDouble(3.25);
        out->writeBool(true);
        // The two texts cover both stored forms: characters outside ASCII need UTF-16, because the
        // 8-bit form refuses bytes from 0x80 up.
        out->writeBinaryString(String(U"h\u00E9\U0001F600"));
        out->writeBinaryString("plain");
        out->writeLine("line");

        SmartPtr<InputStream> in(new VectorInputStream(&bytes, nullptr, mode));
        EXPECT_EQ(in->readInt16(), -3);
        EXPECT_EQ(in->readInt32(), std::numeric_limits<int32_t>::min());
        EXPECT_EQ(in->readInt64(), -1234567890123LL);
        EXPECT_EQ(in->readFloat(), -0.5f);
        EXPECT_EQ(in->readDouble(), 3.25);
        EXPECT_TRUE(in->readBool());
        EXPECT_EQ(in->readBinaryString(), String(U"h\u00E9\U0001F600"));
        EXPECT_EQ(in->readBinaryString(), String("plain"));
        EXPECT_EQ(in->readLine(), String("line"));
        // The end of the data right here proves that the reads consumed exactly what the writes
        // produced, including the line terminator.
        EXPECT_THROW(in->readByte(), EOSException);
    }
}

// A binary string starts with a 4-byte header in the stream's byte order. Its top bit selects
// UTF-16 over the 8-bit form, and the low 31 bits count units, not characters. For example, 80 00
// 00 02 announces two UTF-16 units, hence 4 payload bytes.
TEST(InputStreamTest, BinaryStringEdgeForms)
{
    // UTF-16 form with count 0: the empty text, only the header consumed.
    SmartPtr<InputStream> empty16 = over({0x80, 0, 0, 0, 0x41});
    EXPECT_TRUE(empty16->readBinaryString().isEmpty());
    EXPECT_EQ(empty16->readByte(), 0x41);

    // A surrogate pair counts twice and reads back as one character.
    SmartPtr<InputStream> emoji = over({0x80, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00});
    String const text = emoji->readBinaryString();
    EXPECT_EQ(text.getLength(), 1u);
    // The units D83D and DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(text.getCharAt(0), Char(0x1F600));

    // An embedded U+0000 cuts the text, but the whole payload is consumed.
    SmartPtr<InputStream> embedded = over({0, 0, 0, 3, 'a', 0, 'b', 0x7F});
    EXPECT_EQ(embedded->readBinaryString(), String("a"));
    EXPECT_EQ(embedded->readByte(), 0x7F);

    // Little-endian "abc" read as big endian: a huge count, then the end of the data.
    SmartPtr<InputStream> wrongOrder = over({3, 0, 0, 0, 'a', 'b', 'c'});
    // The header reads as 0x03000000, about 50 million bytes. That is not large enough to be
    // refused outright, so the failure is the end of the data.
    EXPECT_THROW(wrongOrder->readBinaryString(), EOSException);

    // A byte of 0x80 or above in the 8-bit form is a decoding error.
    SmartPtr<InputStream> notAscii = over({0, 0, 0, 1, 0xE9});
    EXPECT_THROW(notAscii->readBinaryString(), TextDecodingException);
}

TEST(InputStreamTest, LongBinaryStringsOnStackScratchAndHeapPaths)
{
    ScopedMemoryManager scratch(ScopedMemoryManager::kThreadFirstBlockSize);
    // The lengths select different buffer sizes inside the reader. In UTF-16 form the payloads run
    // from 2048 to 600000 bytes, and 1024 and 1025 test both sides of a boundary.
    for (uint32_t length : {1024u, 1025u, 40000u, 70000u, 300000u}) {
        std::u32string source;
        // Index 0 is already non-ASCII, so each of these texts takes the UTF-16 form. The changing
        // letters reveal a part that was lost or put in the wrong place.
        for (uint32_t i = 0; i < length; ++i)
            source.push_back(i % 3 == 0 ? U'\u00E9' : Char(U'a' + i % 26));
        Bytes bytes;
        SmartPtr<OutputStream> out(new VectorOutputStream(&bytes));
        out->writeBinaryString(String(source));
        out->writeBinaryString(String(std::string(length, 'q')));
        SmartPtr<InputStream> in(new VectorInputStream(&bytes));
        EXPECT_EQ(in->readBinaryString(), String(source)) << length;
        EXPECT_EQ(in->readBinaryString(), String(std::string(length, 'q'))) << length;
    }
}

// No bound is set here, so these are the limits a stream applies by default. Counts have to be
// judged before memory is allocated for them: an exception of another type, such as
// std::bad_alloc, is not caught below and fails the test.
TEST(InputStreamTest, HostileBinaryStringCountsEndInTheStreamsOwnException)
{
    struct Case {
        char const* name;
        Bytes bytes;
        bool tooLarge; // refused before reading the payload
    };
    // After the top bit is removed, A0000000 leaves 2^29 units, or 2^30 bytes, and is refused.
    // 90000000 leaves 2^28 units, which is accepted and then runs out of data.
    Case const cases[] = {
        {"8-bit count 2^31-1", {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'}, true},
        {"UTF-16 count 2^31-1", {0xFF, 0xFF, 0xFF, 0xFF, 0, 'a'}, true},
        {"UTF-16 count 2^29", {0xA0, 0, 0, 0, 0, 'a'}, true},
        {"8-bit count just below the limit", {0x1F, 0xFF, 0xFF, 0xFF, 'a', 'b'}, false},
        {"UTF-16 count 2^28, truncated", {0x90, 0, 0, 0, 0, 'a', 0, 'b'}, false},
        {"UTF-16 run cut inside a unit", {0x80, 0, 0, 2, 0, 'a', 0}, false},
        {"header cut short", {0, 0, 0}, false},
    };
    for (Case const& c : cases) {
        SmartPtr<InputStream> in = over(c.bytes);
        try {
            in->readBinaryString();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (EOSException const&) {
            EXPECT_FALSE(c.tooLarge) << c.name;
        } catch (IOException const& e) {
            EXPECT_TRUE(c.tooLarge) << c.name << ": " << e.getMessage().getStdString();
        }
    }
}

TEST(InputStreamTest, AStreamsStringBoundRefusesLongerTextsBeforeTheirPayload)
{
    struct Case {
        char const* name;
        Bytes bytes;
        // The bound is measured in payload bytes, not characters, and is inclusive: two UTF-16
        // units need 4, and three need 6.
        uint32_t maxBytes;
        char const* text; // null: refused with the message below
        char const* message;
    };
    // The largest count is 2^31-1 units, and twice that is 4294967294, which just fits in 32
    // unsigned bits. The message shows that the size was computed without wrapping.
    Case const cases[] = {
        {"8-bit at the bound", {0, 0, 0, 3, 'a', 'b', 'c'}, 3, "abc", nullptr},
        {"UTF-16 at the bound", {0x80, 0, 0, 2, 0, 'h', 0, 'i'}, 4, "hi", nullptr},
        {"empty, bound 0", {0, 0, 0, 0}, 0, "", nullptr},
        {"8-bit one over", {0, 0, 0, 4, 'a', 'b', 'c', 'd'}, 3, nullptr,
         "Refusing a text of 4 bytes; at most 3 are accepted"},
        {"UTF-16 one unit over", {0x80, 0, 0, 3, 0, 'a', 0, 'b', 0, 'c'}, 4, nullptr,
         "Refusing a text of 6 bytes; at most 4 are accepted"},
        {"largest count", {0xFF, 0xFF, 0xFF, 0xFF}, 65536, nullptr,
         "Refusing a text of 4294967294 bytes; at most 65536 are accepted"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A piece of 64 is larger than any of these inputs, so no request is cut short and
        // repeated. That lets the sum of the requests below stand for the bytes read.
        TricklingInputStream in(c.bytes, 64);
        in.setMaxBinaryStringBytes(c.maxBytes);
        EXPECT_EQ(in.getMaxBinaryStringBytes(), c.maxBytes);
        if (c.text != nullptr) {
            EXPECT_EQ(in.readBinaryString(), String(c.text));
            continue;
        }
        try {
            in.readBinaryString();
            ADD_FAILURE() << "no exception";
        } catch (EOSException const&) {
            ADD_FAILURE() << "read the payload";
        } catch (IOException const& e) {
            EXPECT_EQ(e.getMessage().getStdString(), c.message);
        }
        uint32_t read = 0;
        for (uint32_t count : in.requested) {
            read += count;
        }
        EXPECT_EQ(read, 4u) << "only the header was read";
    }
}

TEST(InputStreamTest, ReadBoolRefusesOtherBytes)
{
    SmartPtr<InputStream> in = over({0, 1, 2});
    EXPECT_FALSE(in->readBool());
    EXPECT_TRUE(in->readBool());
    try {
        in->readBool();
        FAIL();
    } catch (IOException const& e) {
        EXPECT_EQ(e.getMessage(), String("Unexpected value for bool"));
    }
}

TEST(InputStreamTest, ExactReadsAndSkipsMeetTheEnd)
{
    SmartPtr<InputStream> in(new TricklingInputStream(Bytes(3000, 5), 7));
    uint8_t buffer[2000];
    // At 7 bytes per call this takes 286 inner reads, the last one asking for the remaining 5.
    in->readReqBytes(buffer, 2000); // many short reads make one exact read
    // This leaves 10 of the 3000 bytes, so skipping 11 fails. The failed skip has still used up
    // those 10, as the readInt32 after it also meets the end.
    in->skipBytes(990);
    EXPECT_THROW(in->skipBytes(11), EOSException);
    EXPECT_THROW(in->readInt32(), EOSException);

    SmartPtr<InputStream> plain(new TricklingInputStream(Bytes(4, 1), 4));
    // The base class offers no position or length by default, although this source overrides
    // canSeek.
    EXPECT_FALSE(plain->canGetPosition());
    EXPECT_THROW(plain->getPosition(), IOException);
    EXPECT_THROW(plain->getLength(), IOException);
}

TEST(InputStreamTest, ArrayReadsFollowTheStreamsByteOrder)
{
    Bytes bytes;
    SmartPtr<OutputStream> out(new VectorOutputStream(&bytes, nullptr, EndianMode::LittleEndian));
    // An array is stored as a 32-bit element count followed by the elements.
    out->writeInt32(3);
    for (int32_t v : {1, -2, 3})
        out->writeInt32(v);
    out->writeInt32(2);
    out->writeDouble(0.5);
    out->writeDouble(-8.0);

    SmartPtr<InputStream> in(new VectorInputStream(&bytes, nullptr, EndianMode::LittleEndian));
    // The old element must be gone afterwards: an array read replaces the contents of the vector.
    std::vector<int32_t> ints = {99};
    in->readInt32Array(ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{1, -2, 3}));
    std::vector<double> doubles;
    in->readDoubleArray(doubles);
    EXPECT_EQ(doubles, (std::vector<double>{0.5, -8.0}));
}

TEST(InputStreamTest, HostileArrayCountsAreRefusedBeforeAnyElement)
{
    struct Case {
        char const* name;
        Bytes count;
        bool eightByte;
        bool refused; // IOException before reading; otherwise the data runs out
    };
    // What matters is the size in bytes. 2^29 elements of 4 bytes and 2^28 of 8 bytes both make
    // 2^31 and are refused; one element fewer stays below and is accepted, and then the data ends.
    Case const cases[] = {
        {"negative", {0xFF, 0xFF, 0xFF, 0xFF}, false, true},
        {"2^31-1", {0x7F, 0xFF, 0xFF, 0xFF}, false, true},
        {"2^29 of 4 bytes", {0x20, 0, 0, 0}, false, true},
        {"2^28 of 8 bytes", {0x10, 0, 0, 0}, true, true},
        {"2^29-1 of 4 bytes, truncated", {0x1F, 0xFF, 0xFF, 0xFF}, false, false},
        {"2^28-1 of 8 bytes, truncated", {0x0F, 0xFF, 0xFF, 0xFF}, true, false},
    };
    for (Case const& c : cases) {
        Bytes bytes = c.count;
        // Eight bytes follow the count: two 4-byte elements or one 8-byte element, far fewer than
        // any count announces.
        bytes.insert(bytes.end(), {0, 0, 0, 1, 0, 0, 0, 2});
        SmartPtr<InputStream> in = over(bytes);
        std::vector<int32_t> ints = {7};
        std::vector<int64_t> longs = {7};
        try {
            if (c.eightByte)
                in->readInt64Array(longs);
            else
                in->readInt32Array(ints);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (EOSException const&) {
            EXPECT_FALSE(c.refused) << c.name;
        } catch (IOException const&) {
            EXPECT_TRUE(c.refused) << c.name;
            // A refusal still clears the vector, so the initial 7 is gone.
            EXPECT_TRUE(ints.empty() || c.eightByte) << c.name;
            // The first element comes next, so only the count had been consumed.
            EXPECT_EQ(in->readInt32(), 1) << c.name << ": elements were read";
        }
    }
}

TEST(BufferedInputStreamTest, SmallReadsAreServedFromOneInnerRead)
{
    Bytes source(5000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    // The piece size exceeds the source, so short results come from the buffering and not from the
    // inner stream.
    SmartPtr<TricklingInputStream> inner(new TricklingInputStream(source, 100000));
    SmartPtr<BufferedInputStream> in(new BufferedInputStream(inner.get(), 1024));

    uint8_t buffer[2000];
    EXPECT_EQ(in->readBytes(buffer, 10), 10u);
    EXPECT_EQ(inner->requested, (std::vector<uint32_t>{1024}));
    // 10 of the 1024 buffered bytes are gone. The read returns the other 1014 and does not call
    // the inner stream again to fill the request.
    EXPECT_EQ(in->readBytes(buffer, 2000), 1014u); // the buffered rest only
    EXPECT_EQ(inner->calls, 1);
    EXPECT_EQ(in->getPosition(), 1024u);

    // Larger than the buffer and the buffer is empty: straight to the inner stream.
    EXPECT_EQ(in->readBytes(buffer, 2000), 2000u);
    EXPECT_EQ(inner->requested.back(), 2000u);
    EXPECT_EQ(buffer[0], uint8_t(1024));
    EXPECT_EQ(in->getPosition(), 3024u);
}

TEST(BufferedInputStreamTest, SeekWithinTheBufferMakesNoInnerCall)
{
    Bytes source(5000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i / 4);
    SmartPtr<TricklingInputStream> inner(new TricklingInputStream(source, 100000));
    SmartPtr<BufferedInputStream> in(new BufferedInputStream(inner.get(), 1024));
    // This read fills the buffer with positions 0 to 1023, so the skip to 104 and the seek back to
    // 4 stay inside it.
    in->readInt32();
    in->skipBytes(100);
    EXPECT_EQ(in->getPosition(), 104u);
    in->seek(4);
    EXPECT_EQ(inner->seeks, 0);
    EXPECT_EQ(inner->calls, 1);
    EXPECT_EQ(in->readByte(), 1);

    in->seek(2000); // outside: the inner stream seeks and the buffer starts there
    EXPECT_EQ(inner->seeks, 1);
    EXPECT_EQ(in->readByte(), uint8_t(500));
    EXPECT_EQ(in->getPosition(), 2001u);

    in->skipBytes(1500); // past the buffer: the inner stream skips the rest
    // The buffer filled at 2000 ends at 3024. Of the 1500 bytes, 1023 come from it and the inner
    // stream skips the other 477.
    EXPECT_EQ(in->getPosition(), 3501u);
    EXPECT_EQ(in->readByte(), uint8_t(3501 / 4));
    // From 3502 this lands exactly on 5000, the end, which is allowed; only the next read fails.
    in->skipBytes(1498);
    EXPECT_THROW(in->readByte(), EOSException);
}

TEST(DelegatingInputStreamTest, UsesItsOwnByteOrderOverTheInnerBytes)
{
    Bytes const bytes = {1, 0, 0, 0};
    SmartPtr<InputStream> inner = over(bytes, EndianMode::BigEndian);
    SmartPtr<InputStream> in(new DelegatingInputStream(inner.get(), EndianMode::LittleEndian));
    EXPECT_TRUE(in->canGetLength());
    EXPECT_EQ(in->getLength(), 4u);
    // The inner stream would read these bytes as 0x01000000. The wrapper takes raw bytes from it
    // and applies its own order.
    EXPECT_EQ(in->readInt32(), 1);
    EXPECT_EQ(inner->getPosition(), 4u);
    EXPECT_EQ(in->getTextEncoding(), TextEncoding::getUTF8());
}

TEST(InputStreamTest, TextReadsStopAtLineEndsAndTheEnd)
{
    Bytes const bytes = {'a', 'b', '\n', 'c', 0xC3, 0xA9};
    SmartPtr<InputStream> in = over(bytes);
    EXPECT_EQ(in->readLine(), String("ab"));
    EXPECT_EQ(in->readLine(), String(U"c\u00E9"));
    // At the end readLine returns an empty text and does not throw, so an empty result alone
    // cannot tell a blank line from the end.
    EXPECT_TRUE(in->readLine().isEmpty());
}
