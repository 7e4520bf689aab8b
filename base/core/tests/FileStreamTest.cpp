/*
 * Runs the byte streams over files, memory regions, vectors and standard library streams against
 * real data, comparing both the bytes and the exact error texts. File tests work in a
 * TemporaryDirectory, write through one interface and check through another, so a stream is not
 * verified by itself. Two tests change the process-wide umask and put the saved value back at the
 * end. The cases also fix how closed streams, the end of the data and refused operations behave.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/core/EOSException.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/IOException.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/MemoryOutputStream.h"
#include "base/core/StdInputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::ioErrorMessage;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::writeWholeFile;

namespace {

// The mask can only be read by setting it, so it is 0 between the two calls. A file created by
// another thread in that moment would get unmasked permissions.
mode_t currentUmask()
{
    mode_t const mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

TEST(FileOutputStreamTest, CreatesTruncatesAndAppends)
{
    TemporaryDirectory directory;
    std::string const path = directory.file("out.bin");
    mode_t const savedMask = umask(022);

    SmartPtr<OutputStream> out = FileOutputStream::create(String(path), false, nullptr, 0);
    out->writeInt32(0x01020304);
    out->close();
    // Without an explicit mode the stream writes big endian, so the high byte 0x01 comes first.
    EXPECT_EQ(readWholeFile(path), std::string("\x01\x02\x03\x04", 4));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~currentUmask());

    SmartPtr<OutputStream> appended = FileOutputStream::create(String(path), true, nullptr, 4096);
    appended->writeString("ab");
    appended->close();
    // The literal is split because a hex escape takes every hex digit that follows, and 'a' and
    // 'b' are hex digits. The total of 6 also shows that writeString adds neither a length nor a
    // terminator.
    EXPECT_EQ(readWholeFile(path), std::string("\x01\x02\x03\x04" "ab", 6));

    SmartPtr<OutputStream> truncated = FileOutputStream::create(String(path), false, nullptr, 0);
    // Nothing is written, so it is the opening itself that empties the file.
    truncated->close();
    EXPECT_EQ(readWholeFile(path), "");
    umask(savedMask);
}

TEST(FileOutputStreamTest, PermissionBitsAreTakenBeforeTheMask)
{
    TemporaryDirectory directory;
    // With mask 0 no bit is removed, so the file shows exactly what was requested. Mask 022 could
    // not tell 0644 from 0666, since 0666 & ~022 is 0644 too.
    mode_t const savedMask = umask(0);
    std::string const path = directory.file("open.bin");
    FileOutputStream::create(String(path), false, nullptr, 0)->close();
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    umask(savedMask);
}

TEST(FileOutputStreamTest, BufferedStreamCountsWhatWasWritten)
{
    TemporaryDirectory directory;
    std::string const path = directory.file("counted.bin");
    SmartPtr<BufferedOutputStream> out = FileOutputStream::createBuffered(String(path), false, nullptr, 4096);
    out->writeInt32(2);
    out->writeBinaryString("record");
    // The count includes bytes that are still in the buffer, which is why it equals the file size
    // only after sync().
    uint64_t const end = out->getNumBytesWritten();
    EXPECT_EQ(readWholeFile(path).size(), 0u); // still buffered
    out->sync();
    EXPECT_EQ(readWholeFile(path).size(), end);
    out->close();
}

TEST(FileOutputStreamTest, ErrorsNameThePath)
{
    TemporaryDirectory directory;
    // The parent directories do not exist, and create() does not make them, so opening fails with
    // ENOENT.
    std::string const missing = directory.file("no/such/file");
    std::string const expected = "Could not open file \"" + missing + "\" for writing: " +
                                 getSystemError(ENOENT).getStdString();
    EXPECT_EQ(ioErrorMessage([&] { FileOutputStream::create(String(missing), false, nullptr, 4096); }), expected);

    SmartPtr<FileOutputStream> closed(new FileOutputStream(String(directory.file("closed"))));
    closed->open(false);
    closed->close();
    closed->close(); // closing again does nothing
    // Even an empty write is refused: the check for a closed stream does not depend on the count.
    // The input stream differs and accepts an empty read after closing.
    EXPECT_EQ(ioErrorMessage([&] { closed->writeBytes(nullptr, 0); }), "File output is no longer open");
    EXPECT_EQ(ioErrorMessage([&] { closed->flush(); }), "File output is no longer open");
    EXPECT_EQ(ioErrorMessage([&] { closed->sync(); }), "File output is no longer open");
}

TEST(FileOutputStreamTest, WriteErrorNamesThePath)
{
    // Every write to /dev/full fails with ENOSPC, which gives a write error without filling a
    // disk. Not every platform has the device.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    SmartPtr<OutputStream> out = FileOutputStream::create(String("/dev/full"), false, nullptr, 0);
    EXPECT_EQ(ioErrorMessage([&] { out->writeInt32(1); }),
              "Error writing to file \"/dev/full\": " + getSystemError(ENOSPC).getStdString());
}

TEST(FileInputStreamTest, ReadsSeeksAndKnowsItsLength)
{
    TemporaryDirectory directory;
    std::string const path = directory.file("in.bin");
    // The length 9 is needed because the data begins with zero bytes; without it the string would
    // end at the first one and be empty.
    writeWholeFile(path, std::string("\x00\x00\x00\x07hello", 9));
    SmartPtr<FileInputStream> in = FileInputStream::create(String(path));
    EXPECT_EQ(in->getEndianMode(), EndianMode::BigEndian);
    EXPECT_EQ(in->readInt32(), 7);
    EXPECT_EQ(in->getLength(), 9u);
    EXPECT_EQ(in->getPosition(), 4u); // the length query leaves the position alone
    // The text starts at offset 4, so offset 5 is the 'e'.
    in->seek(5);
    EXPECT_EQ(in->readByte(), 'e');
    // The position goes from 6 to 106 in a file of 9 bytes, and no error is raised yet. The end
    // shows only on reading: readBytes returns 0, while readByte needs its byte and throws.
    in->skipBytes(100); // past the end is allowed
    uint8_t byte;
    EXPECT_EQ(in->readBytes(&byte, 1), 0u);
    EXPECT_THROW(in->readByte(), EOSException);
}

TEST(FileInputStreamTest, MissingFileAndClosedStream)
{
    TemporaryDirectory directory;
    std::string const missing = directory.file("missing");
    EXPECT_EQ(ioErrorMessage([&] { FileInputStream::create(String(missing)); }),
              "Could not open file \"" + missing + "\":" + getSystemError(ENOENT).getStdString());

    writeWholeFile(directory.file("x"), "x");
    SmartPtr<FileInputStream> in = FileInputStream::create(String(directory.file("x")));
    in->close();
    in->close();
    uint8_t byte;
    // A read of zero bytes succeeds on a closed stream; asking for one byte is what raises the
    // error.
    EXPECT_EQ(in->readBytes(&byte, 0), 0u);
    EXPECT_EQ(ioErrorMessage([&] { in->readBytes(&byte, 1); }), "File is not open");
    EXPECT_EQ(ioErrorMessage([&] { in->getPosition(); }), "File is not open");
    EXPECT_EQ(ioErrorMessage([&] { in->seek(0); }), "File is not open");
}

TEST(FileInputStreamTest, ReadingADirectoryNamesThePath)
{
    TemporaryDirectory directory;
    // A directory can be opened for reading on POSIX systems, so creation succeeds and the error
    // appears at the first read.
    SmartPtr<FileInputStream> in = FileInputStream::create(String(directory.path()));
    EXPECT_EQ(ioErrorMessage([&] { in->readByte(); }),
              "Could not read from file \"" + directory.path() + "\":" + getSystemError(EISDIR).getStdString());
}

TEST(MemoryStreamTest, InputStaysWithinTheRegion)
{
    uint8_t const bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SmartPtr<MemoryInputStream> in(new MemoryInputStream(bytes, 10));
    EXPECT_EQ(in->getLength(), 10u);
    // The position equal to the length is valid and means the end; 11 is the first one refused.
    in->seek(10);
    uint8_t byte;
    EXPECT_EQ(in->readBytes(&byte, 1), 0u);
    EXPECT_EQ(ioErrorMessage([&] { in->seek(11); }), "Cannot seek beyond end of memory region");
    in->seek(8);
    // From 8, skipping 3 would reach 11 of 10. The refused skip leaves the position at 8, so the
    // last two bytes are still there for readInt16.
    EXPECT_EQ(ioErrorMessage([&] { in->skipBytes(3); }), "Cannot skip beyond end of memory region");
    EXPECT_EQ(in->getPosition(), 8u);
    EXPECT_EQ(in->readInt16(), 0x090A);
}

TEST(MemoryStreamTest, OutputRefusesWhatDoesNotFit)
{
    uint8_t region[4] = {};
    SmartPtr<MemoryOutputStream> out(new MemoryOutputStream(region, 4));
    uint8_t const five[5] = {1, 2, 3, 4, 5};
    // A write is all or nothing: of the five bytes not even the four that would fit are stored.
    // The position stays 0, and the next write can fill the region exactly.
    EXPECT_EQ(ioErrorMessage([&] { out->writeBytes(five, 5); }), "End of valid memory area reached");
    EXPECT_EQ(out->getPosition(), 0u);
    out->writeBytes(five, 4);
    EXPECT_EQ(ioErrorMessage([&] { out->writeByte(9); }), "End of valid memory area reached");
    EXPECT_EQ(region[3], 4);
}

TEST(VectorStreamTest, InputSeesBytesAppendedBetweenReads)
{
    std::vector<uint8_t> bytes = {1};
    // The stream refers to the caller's vector, which must outlive it. The push_back below may
    // move the elements, so the stream cannot rely on a data pointer taken earlier.
    SmartPtr<VectorInputStream> in(new VectorInputStream(&bytes));
    EXPECT_EQ(in->readByte(), 1);
    uint8_t byte;
    EXPECT_EQ(in->readBytes(&byte, 1), 0u);
    bytes.push_back(2);
    EXPECT_EQ(in->readByte(), 2);
    EXPECT_FALSE(in->canSeek());

    std::vector<uint8_t> target;
    SmartPtr<VectorOutputStream> out(new VectorOutputStream(&target, nullptr, EndianMode::LittleEndian));
    for (int i = 0; i < 1000; ++i)
        out->writeInt16(static_cast<int16_t>(i));
    EXPECT_EQ(target.size(), 2000u);
    // Value 1 occupies bytes 2 and 3, and little endian puts its low byte first.
    EXPECT_EQ(target[2], 1);
}

TEST(StdStringOutputStreamTest, AppendsUtf8)
{
    std::string text = "x";
    SmartPtr<StdStringOutputStream> out(new StdStringOutputStream(&text));
    out->writeString(String(U"\u00E9"));
    EXPECT_EQ(text, "x\xC3\xA9");
}

TEST(StdInputStreamTest, ReadsLinesToTheEndOfItsSource)
{
    SmartPtr<StdInputStream> in(new StdInputStream(new std::istringstream("first\nsecond \xC3\xA9\nlast"), true));
    EXPECT_EQ(in->readLine(), String("first"));
    EXPECT_EQ(in->readLine(), String(U"second \u00E9"));
    // The last line has no newline and is still returned whole.
    EXPECT_EQ(in->readLine(), String("last"));
    uint8_t byte;
    EXPECT_EQ(in->readBytes(&byte, 1), 0u);
    EXPECT_THROW(in->readByte(), EOSException);
}
