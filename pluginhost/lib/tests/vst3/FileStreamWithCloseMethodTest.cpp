// The preset file stream (reads and writes in full or not at all, 64-bit positions,
// closing once) and the log line of an unexpected result.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/core/IOException.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "vst3/FileStreamWithCloseMethod.h"
#include "vst3/Vst3Result.h"

using base::core::String;
using base::core::testing::TemporaryDirectory;
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;

namespace {

// The tests own the stream that open() returns through its single reference and end with
// release(), while the directory holding the file still exists.
class FileStreamTest : public ::testing::Test {
protected:
    // A stream over a file of `size` bytes 0, 1, 2 ... opened with `mode`.
    FileStreamWithCloseMethod* open(std::string const& mode, int size = 10)
    {
        std::string const path = mDirectory.file("stream.bin");
        // A negative size writes no file, and 0 makes an empty one. The inner scope closes the
        // writer, so all bytes are on disk before the file is opened again.
        if (size >= 0) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < size; ++i) {
                out.put(static_cast<char>(i));
            }
        }
        FILE* file = std::fopen(path.c_str(), mode.c_str());
        EXPECT_NE(file, nullptr);
        return new FileStreamWithCloseMethod(file, String(path.c_str()));
    }

    TemporaryDirectory mDirectory;
};

} // namespace

TEST_F(FileStreamTest, readsMoveAllBytesOrReportWhatMoved)
{
    FileStreamWithCloseMethod* stream = open("rb");
    char buffer[16] = {};
    int32 done = -1;
    // Reading zero bytes succeeds and leaves the position at 0.
    EXPECT_EQ(stream->read(buffer, 0, &done), kResultOk);
    int64 position = -1;
    EXPECT_EQ(stream->tell(&position), kResultOk);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(stream->read(buffer, 4, &done), kResultOk);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(buffer[3], 3);
    EXPECT_EQ(stream->seek(0, Steinberg::IBStream::kIBSeekSet, nullptr), kResultOk);
    // Sixteen bytes are asked for and ten exist. The result is false, yet the count says 10 and
    // those ten bytes are in the buffer, so a caller can still use a short read.
    EXPECT_EQ(stream->read(buffer, 16, &done), kResultFalse);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(buffer[9], 9);
    // Opened for reading: nothing can be written.
    EXPECT_EQ(stream->write(buffer, 4, &done), kResultFalse);
    stream->release();
}

TEST_F(FileStreamTest, seekAndTellUseSixtyFourBitPositionsAndKnowOnlyThreeModes)
{
    FileStreamWithCloseMethod* stream = open("w+b", 0);
    // The value is 4294967302; cut to 32 bits it would become 6, and the positions compared below
    // would not match.
    int64 const far = (int64{1} << 32) + 6; // past what a 32-bit offset holds
    int64 position = -1;
    EXPECT_EQ(stream->seek(far, Steinberg::IBStream::kIBSeekSet, &position), kResultOk);
    EXPECT_EQ(position, far);
    char byte = 7;
    // Seeking past the end does not lengthen the file, but this write does: the end is now far +
    // 1, which is what the seek from the end relies on.
    EXPECT_EQ(stream->write(&byte, 1, nullptr), kResultOk);
    EXPECT_EQ(stream->tell(&position), kResultOk);
    EXPECT_EQ(position, far + 1);
    EXPECT_EQ(stream->seek(-1, Steinberg::IBStream::kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, far);
    EXPECT_EQ(stream->seek(-2, Steinberg::IBStream::kIBSeekCur, &position), kResultOk);
    EXPECT_EQ(position, far - 2);
    // A mode outside the three known ones is an invalid argument, whereas a known mode with an
    // impossible target, such as -5 from the start, is a plain false.
    EXPECT_EQ(stream->seek(0, 3, &position), kInvalidArgument);
    EXPECT_EQ(stream->seek(0, -1, &position), kInvalidArgument);
    EXPECT_EQ(stream->seek(-5, Steinberg::IBStream::kIBSeekSet, &position), kResultFalse);
    EXPECT_EQ(stream->tell(nullptr), kInvalidArgument);
    stream->release();
}

TEST_F(FileStreamTest, referencesCountAndAClosedStreamAnswersFalse)
{
    FileStreamWithCloseMethod* stream = open("rb");
    void* object = nullptr;
    // A successful query adds a reference that the caller must release, hence the count of 2 and
    // the release that follows.
    EXPECT_EQ(stream->queryInterface(Steinberg::IBStream::iid.toTUID(), &object), kResultOk);
    EXPECT_EQ(object, static_cast<Steinberg::IBStream*>(stream));
    EXPECT_EQ(stream->getRefCount(), 2);
    stream->release();
    // The pointer still holds the stream from the first query. A refused interface must reset it
    // to null and add no reference.
    EXPECT_EQ(stream->queryInterface(Steinberg::ISizeableStream::iid.toTUID(), &object), Steinberg::kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(stream->getRefCount(), 1);

    // The second close must do nothing, as closing a FILE twice is undefined. Closing is separate
    // from the reference count: the object lives on and answers false until it is released.
    stream->close();
    stream->close();
    char buffer[4];
    int64 position = 0;
    EXPECT_EQ(stream->read(buffer, 4, nullptr), kResultFalse);
    EXPECT_EQ(stream->write(buffer, 4, nullptr), kResultFalse);
    EXPECT_EQ(stream->seek(0, 0, nullptr), kResultFalse);
    EXPECT_EQ(stream->tell(&position), kResultFalse);
    stream->release();
}

TEST_F(FileStreamTest, aFailingCloseThrowsWithThePathAndErrno)
{
    // Writes buffered for a full device fail when the close flushes them.
    FILE* file = std::fopen("/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    auto* stream = new FileStreamWithCloseMethod(file, String("/dev/full"));
    char buffer[64] = {};
    // The 64 bytes fit into the buffer of the C library, so the write itself reports success and
    // the full device shows only at the close.
    EXPECT_EQ(stream->write(buffer, sizeof(buffer), nullptr), kResultOk);
    std::string const message = base::core::testing::ioErrorMessage([&] { stream->close(); });
    // On Linux errno 28 is ENOSPC, no space left on the device.
    EXPECT_EQ(message, "Could not close /dev/full: errno = 28");
    // The stream counts as closed even though the close failed, so the release below has no open
    // file left to deal with.
    EXPECT_FALSE(stream->isOpen());
    stream->release();
}

TEST(Vst3ResultTest, unexpectedResultsAreLoggedWithTheirNames)
{
    struct Case {
        Steinberg::tresult result;
        std::string name; // empty: no line
    };
    // Only 0 goes unlogged; kResultFalse gets its line like the errors do. 7 lies past the last
    // named code and shows the fallback text.
    for (Case const& c : std::vector<Case>{{0, ""},
                                           {-1, "kNoInterface"},
                                           {1, "kResultFalse"},
                                           {2, "kInvalidArgument"},
                                           {3, "kNotImplemented"},
                                           {4, "kInternalError"},
                                           {5, "kNotInitialized"},
                                           {6, "kOutOfMemory"},
                                           {7, "unknown result"}}) {
        // 99 is none of the results in the table, so the comparison proves that the function hands
        // its argument back.
        Steinberg::tresult returned = 99;
        // Descriptor 1 is standard output, where the log line is expected.
        std::string const log = captureFd(1, [&] { returned = logVst3Result(c.result, String("IPlugView::getSize")); });
        EXPECT_EQ(returned, c.result);
        if (c.name.empty()) {
            EXPECT_EQ(log.find("Unexpected result"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("Unexpected result in location IPlugView::getSize: " + c.name + "\n"), std::string::npos)
                << log;
        }
    }
}
