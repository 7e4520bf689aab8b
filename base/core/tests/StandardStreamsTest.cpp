/*
 * Checks the process-wide standard streams by capturing what reaches descriptors 1 and 2. Because
 * the streams are shared, text left in a buffer by one step appears in a later capture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/core/StandardStreams.h"
#include "base/core/String.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::captureFd;

TEST(StandardStreamsTest, SameStreamsForTheWholeProcess)
{
    EXPECT_EQ(getOut(), getOut());
    EXPECT_EQ(getError(), getError());
    EXPECT_NE(getOut(), getError());
    EXPECT_EQ(getIn(), getIn());
    EXPECT_EQ(getOut()->getEndianMode(), EndianMode::BigEndian);
    EXPECT_EQ(getOut()->getTextEncoding(), TextEncoding::getUTF8());
}

TEST(StandardStreamsTest, LineEndsFlushAtOnceOtherTextWaits)
{
    std::string const first = captureFd(1, [] { getOut()->writeLine("a"); });
    EXPECT_EQ(first, "a\n");

    // The 'b' stays buffered beyond this capture and comes out with the newline in the next, so
    // the order of the two matters.
    std::string pending = captureFd(1, [] { getOut()->writeChar(U'b'); });
    EXPECT_EQ(pending, "");
    std::string const rest = captureFd(1, [] { getOut()->writeChar(U'\n'); });
    EXPECT_EQ(rest, "b\n");

    std::string const error = captureFd(2, [] { getError()->writeLine(String(U"\u00E9")); });
    EXPECT_EQ(error, "\xC3\xA9\n");
}

TEST(StandardStreamsTest, WritingToAClosedDescriptorLosesTheTextQuietly)
{
    int const saved = dup(1);
    close(1);
    EXPECT_NO_THROW(getOut()->writeLine("lost"));
    dup2(saved, 1);
    close(saved);
    // Capturing exactly "kept" shows that the lost line was dropped, not held back for the next
    // flush.
    std::string const after = captureFd(1, [] { getOut()->writeLine("kept"); });
    EXPECT_EQ(after, "kept\n");
}
