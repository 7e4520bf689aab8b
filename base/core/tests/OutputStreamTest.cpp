/*
 * Follows typed values, text and raw bytes through stacked output streams. Typed writes turn a
 * value into bytes by byte order or text encoding and pass them to writeBytes; one stream appends
 * them to a vector, one gathers them in a buffer, and one forwards them under a lock. A recording
 * stream at the bottom shows the size of each inner write and counts flush, sync and close calls.
 * Buffered bytes move down when the buffer fills or on flush, sync or close, and are lost if the
 * buffering stream is destroyed first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/BufferedOutputStream.h"
#include "base/core/EndianMode.h"
#include "base/core/IOException.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncodingException.h"
#include "base/core/ThreadSafeOutputStream.h"
#include "base/core/VectorOutputStream.h"

using namespace base::core;

namespace {

using Bytes = std::vector<uint8_t>;

// Records every inner call, so the number and size of writes can be checked, and can
// be told to fail.
class RecordingOutputStream : public OutputStream {
public:
    RecordingOutputStream() : OutputStream(nullptr, EndianMode::BigEndian) {}

    using OutputStream::writeBytes;
    void writeBytes(uint8_t const* data, uint32_t count) override
    {
        // The check comes before any recording, so a failed write leaves no trace in writes or
        // bytes.
        if (failWrites)
            throw IOException("write failed");
        writes.push_back(count);
        bytes.insert(bytes.end(), data, data + count);
    }
    void flush() override { ++flushes; }
    void sync() override { ++syncs; }
    void close() override { ++closes; }

    Bytes bytes;
    std::vector<uint32_t> writes;
    int flushes = 0;
    int syncs = 0;
    int closes = 0;
    bool failWrites = false;
};

// Runs one write on a fresh stream of the given byte order and returns what it stored. The vector
// lies outside the stream and receives bytes directly, so no flush is needed.
Bytes written(EndianMode mode, void (*write)(OutputStream&))
{
    Bytes bytes;
    SmartPtr<OutputStream> stream(new VectorOutputStream(&bytes, nullptr, mode));
    write(*stream);
    return bytes;
}

} // namespace

TEST(OutputStreamTest, TypedValuesInBothByteOrders)
{
    // The write member is a plain function pointer, so the lambdas in the table must not capture
    // anything.
    struct Case {
        char const* name;
        void (*write)(OutputStream&);
        Bytes bigEndian;
        Bytes littleEndian;
    };
    // Binary strings start with a four-byte count in the stream's byte order. In these cases ASCII
    // text follows as one byte per character; other text sets the top bit of the count and follows
    // as UTF-16 units, high byte first in both orders. For x and U+1F600 the count is 3 units, or
    // 0x80000003. 0x1F600 - 0x10000 is 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200
    // give D83D and DE00.
    Case const cases[] = {
        {"int16", [](OutputStream& s) { s.writeInt16(int16_t(0x1234)); }, {0x12, 0x34}, {0x34, 0x12}},
        {"int32", [](OutputStream& s) { s.writeInt32(int32_t(0x12345678)); }, {0x12, 0x34, 0x56, 0x78},
         {0x78, 0x56, 0x34, 0x12}},
        {"negative int32", [](OutputStream& s) { s.writeInt32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE},
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int64", [](OutputStream& s) { s.writeInt64(1); }, {0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"float", [](OutputStream& s) { s.writeFloat(1.0f); }, {0x3F, 0x80, 0, 0}, {0, 0, 0x80, 0x3F}},
        {"double", [](OutputStream& s) { s.writeDouble(1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"bool", [](OutputStream& s) { s.writeBool(true); s.writeBool(false); }, {1, 0}, {1, 0}},
        {"empty text", [](OutputStream& s) { s.writeBinaryString(String()); }, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"abc", [](OutputStream& s) { s.writeBinaryString("abc"); }, {0, 0, 0, 3, 'a', 'b', 'c'},
         {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"U+00E9", [](OutputStream& s) { s.writeBinaryString(String(U"\u00E9")); }, {0x80, 0, 0, 1, 0, 0xE9},
         {1, 0, 0, 0x80, 0, 0xE9}},
        {"U+1F600 as a surrogate pair", [](OutputStream& s) { s.writeBinaryString(String(U"x\U0001F600")); },
         {0x80, 0, 0, 3, 0, 'x', 0xD8, 0x3D, 0xDE, 0x00}, {3, 0, 0, 0x80, 0, 'x', 0xD8, 0x3D, 0xDE, 0x00}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(written(EndianMode::BigEndian, c.write), c.bigEndian) << c.name;
        EXPECT_EQ(written(EndianMode::LittleEndian, c.write), c.littleEndian) << c.name;
    }
}

TEST(OutputStreamTest, ExplicitByteOrderOverridesTheStreams)
{
    Bytes const bytes = written(EndianMode::BigEndian, [](OutputStream& s) {
        s.writeInt64BE(1);
        s.writeDoubleLE(1.0);
        s.writeInt32(0x01020304, EndianMode::LittleEndian);
        s.writeInt16LE(0x0102);
    });
    // Eight bytes for the big-endian 1, eight for 1.0 with its low byte first, then 0x01020304 and
    // 0x0102 reversed: 22 bytes.
    Bytes const expected = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 4, 3, 2, 1, 2, 1};
    EXPECT_EQ(bytes, expected);
}

TEST(OutputStreamTest, TextAndLinesUseTheStreamsEncoding)
{
    Bytes bytes;
    SmartPtr<OutputStream> stream(new VectorOutputStream(&bytes, TextEncoding::getUTF16BE(), EndianMode::LittleEndian));
    // C3 A9 is UTF-8 for U+00E9, so narrow text is read as UTF-8 and encoded again as 00 E9. The
    // byte order of text comes from the encoding; the stream's LittleEndian mode does not affect
    // it.
    stream->writeLine("a\xC3\xA9");
    Bytes const expected = {0, 'a', 0, 0xE9, 0, '\n'};
    EXPECT_EQ(bytes, expected);

    bytes.clear();
    // An encoding passed to the call replaces the stream's for that call, line end included, hence
    // one byte for the newline instead of two.
    stream->writeLine(StringBuilder("b"), TextEncoding::getUTF8());
    EXPECT_EQ(bytes, (Bytes{'b', '\n'}));
}

TEST(OutputStreamTest, EncodingFailureKeepsTheCharactersBeforeIt)
{
    Bytes bytes;
    SmartPtr<OutputStream> stream(new VectorOutputStream(&bytes, TextEncoding::getASCII()));
    // There is no rollback: a and b are already in the vector when the exception leaves, and c is
    // not attempted.
    EXPECT_THROW(stream->writeString(String(U"ab\u00E9c")), TextEncodingException);
    EXPECT_EQ(bytes, (Bytes{'a', 'b'}));
}

TEST(OutputStreamDeathTest, UnknownEndianModeStopsTheProcess)
{
    Bytes bytes;
    SmartPtr<OutputStream> stream(new VectorOutputStream(&bytes));
    // The statement runs in a child process, so this process and its stream survive for the second
    // check.
    EXPECT_DEATH(stream->writeInt32(1, static_cast<EndianMode>(2)), "Illegal state: Unknown endian mode");
    EXPECT_DEATH(stream->writeDouble(1.0, static_cast<EndianMode>(7)), "Illegal state: Unknown endian mode");
}

TEST(BufferedOutputStreamTest, FillsTheBufferThenWritesItWhole)
{
    SmartPtr<RecordingOutputStream> inner(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(inner.get(), 1024));
    Bytes data(5000);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so small shifts show
    // in the final comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);

    buffered->writeBytes(data.data(), 1000);
    EXPECT_TRUE(inner->writes.empty());
    // The first 24 bytes top the buffer up from 1000 to 1024, which goes out as one write; the
    // other 6 stay behind.
    buffered->writeBytes(data.data() + 1000, 30);
    EXPECT_EQ(inner->writes, (std::vector<uint32_t>{1024}));
    EXPECT_EQ(buffered->getNumBytesBuffered(), 6u);

    buffered->flush();
    EXPECT_EQ(inner->writes, (std::vector<uint32_t>{1024, 6}));
    EXPECT_EQ(inner->flushes, 1);

    // A write of at least the buffer size into an empty buffer goes straight through.
    buffered->writeBytes(data.data() + 1030, 3970);
    EXPECT_EQ(inner->writes, (std::vector<uint32_t>{1024, 6, 3970}));
    EXPECT_EQ(inner->bytes, data);
    // The total covers all three inner writes: 1024 + 6 + 3970.
    EXPECT_EQ(buffered->getNumBytesWritten(), 5000u);
}

TEST(BufferedOutputStreamTest, LargeRemainderAfterFillingGoesStraightThrough)
{
    SmartPtr<RecordingOutputStream> inner(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(inner.get(), 16));
    Bytes data(60, 9);
    buffered->writeBytes(data.data(), 10);
    // Six bytes fill the buffer to 16 and it is written. The remaining 44 are at least a buffer's
    // worth, so they go out in one write and not in pieces of 16.
    buffered->writeBytes(data.data(), 50);
    EXPECT_EQ(inner->writes, (std::vector<uint32_t>{16, 44}));
    EXPECT_EQ(buffered->getNumBytesBuffered(), 0u);
}

TEST(BufferedOutputStreamTest, CountsBytesAsRecordOffsets)
{
    SmartPtr<RecordingOutputStream> inner(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(inner.get(), 4096));
    buffered->writeInt32(2);
    buffered->writeBinaryString("state");
    uint64_t const firstRecordEnd = buffered->getNumBytesWritten();
    // Counts accepted bytes even while they are still buffered, so the value serves as a file
    // offset before any flush. Here it is the int, the length prefix and the five letters, 13 in
    // all.
    EXPECT_EQ(firstRecordEnd, 4u + 4u + 5u);
    // The buffer must be written out before the sync is passed on, or the sync would not cover
    // these 13 bytes.
    buffered->sync();
    EXPECT_EQ(inner->syncs, 1);
    EXPECT_EQ(inner->bytes.size(), firstRecordEnd);
    buffered->writeInt64(7);
    EXPECT_EQ(buffered->getNumBytesWritten(), firstRecordEnd + 8);
}

TEST(BufferedOutputStreamTest, FailedInnerWriteKeepsTheFullBufferForALaterFlush)
{
    SmartPtr<RecordingOutputStream> inner(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(inner.get(), 8));
    uint8_t const first[] = {1, 2, 3, 4, 5, 6};
    uint8_t const second[] = {7, 8, 9, 10};
    buffered->writeBytes(first, 6);
    inner->failWrites = true;
    // The bytes 7 and 8 complete the buffer before the inner write throws, while 9 and 10 are not
    // taken in. Both counters therefore stand at 8, and a caller repeating the whole second write
    // would store 7 and 8 twice.
    EXPECT_THROW(buffered->writeBytes(second, 4), IOException);
    EXPECT_EQ(buffered->getNumBytesBuffered(), 8u);
    EXPECT_EQ(buffered->getNumBytesWritten(), 8u);

    inner->failWrites = false;
    buffered->flush();
    EXPECT_EQ(inner->bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BufferedOutputStreamTest, DestructionWithoutFlushDropsTheBuffer)
{
    SmartPtr<RecordingOutputStream> inner(new RecordingOutputStream());
    {
        SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(inner.get(), 64));
        buffered->writeInt32(1);
    }
    // The destructor does not write pending bytes, so an owner must call flush or close before
    // dropping the last reference.
    EXPECT_TRUE(inner->bytes.empty());

    SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(inner.get(), 64));
    buffered->writeInt32(1);
    // Writes the four pending bytes first and then closes the inner stream, once.
    buffered->close();
    EXPECT_EQ(inner->bytes.size(), 4u);
    EXPECT_EQ(inner->closes, 1);
}

TEST(ThreadSafeOutputStreamTest, LineEndsFlushTheInnerStream)
{
    SmartPtr<RecordingOutputStream> sink(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> buffered(new BufferedOutputStream(sink.get(), 1024));
    SmartPtr<ThreadSafeOutputStream> stream(new ThreadSafeOutputStream(buffered.get(), true));

    // The character passes the locking layer but stays in the 1024-byte buffer below, as no line
    // has ended.
    stream->writeChar(U'x');
    EXPECT_TRUE(sink->bytes.empty());
    stream->writeLine("y");
    EXPECT_EQ(sink->bytes, (Bytes{'x', 'y', '\n'}));
    stream->writeChar(U'z');
    // A newline written as a single character flushes just as writeLine does.
    stream->writeChar(U'\n');
    EXPECT_EQ(sink->bytes, (Bytes{'x', 'y', '\n', 'z', '\n'}));

    // Typed writes it does not override still arrive through its locked operations.
    stream->writeInt16LE(0x0102);
    // No line end was written, so the two bytes of the integer wait in the buffer until this call.
    stream->flush();
    // Five bytes of text plus two of the integer. Index 5 holds its low byte, 2.
    EXPECT_EQ(sink->bytes.size(), 7u);
    EXPECT_EQ(sink->bytes[5], 2);
}

TEST(ThreadSafeOutputStreamTest, LinesOfManyThreadsNeverInterleave)
{
    Bytes bytes;
    SmartPtr<OutputStream> sink(new VectorOutputStream(&bytes));
    SmartPtr<ThreadSafeOutputStream> stream(
        new ThreadSafeOutputStream(new BufferedOutputStream(sink.get(), 1024), true));
    constexpr int THREADS = 8;
    constexpr int LINES = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&stream, t] {
            // Each thread has its own letter and length, from 100 times a for thread 0 to 359
            // times h for thread 7. The first letter of a line thus predicts all of it, and a
            // mixed or torn line cannot match.
            std::string const line(100 + t * 37, char('a' + t));
            for (int i = 0; i < LINES; ++i)
                stream->writeLine(line.c_str());
        });
    }
    // The vector may be read only after the writers have ended. Each line end has flushed the
    // buffer, so nothing is left in it.
    for (auto& thread : threads)
        thread.join();

    std::string const text(bytes.begin(), bytes.end());
    size_t start = 0;
    int count = 0;
    while (start < text.size()) {
        size_t const end = text.find('\n', start);
        // This must stop the test: npos + 1 wraps to 0, which would send the loop back to the
        // start for good.
        ASSERT_NE(end, std::string::npos);
        std::string const line = text.substr(start, end - start);
        ASSERT_FALSE(line.empty());
        int const t = line[0] - 'a';
        ASSERT_EQ(line, std::string(100 + t * 37, line[0]));
        start = end + 1;
        ++count;
    }
    EXPECT_EQ(count, THREADS * LINES);
}
