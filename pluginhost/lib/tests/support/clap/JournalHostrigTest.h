#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"

// A real Hostrig process driven by the test engine, whose CLAP test plug-ins append
// their journal to a file of the test; the host is shut down after every test.
class JournalHostrigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        mJournalPath = mDirectory.file("journal");
        setenv("TONVIK_TEST_CLAP_JOURNAL", mJournalPath.c_str(), 1);
        bool const launched = mEngine.launchHost();
        unsetenv("TONVIK_TEST_CLAP_JOURNAL");
        ASSERT_TRUE(launched) << mEngine.output();
    }

    void TearDown() override
    {
        mEngine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes());
        EXPECT_EQ(mEngine.waitForExit(), 0) << mEngine.output();
    }

    base::core::testing::TemporaryDirectory mDirectory;
    std::string mJournalPath;
    TestEngine mEngine{1};
    int32_t mRequestId = 0;
    std::string const mTestPlugin = testBinaryDirectory() + "/TestClapPlugin.clap";
};
