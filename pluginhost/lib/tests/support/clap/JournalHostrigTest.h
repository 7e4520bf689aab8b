#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"
#include "support/XInspect.h"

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
        shutDownHost(mEngine);
        EXPECT_EQ(mEngine.waitForExit(), 0) << mEngine.output();
    }

    // Creates an instance of the test plug-in and reads until its reply came.
    void create(int32_t instanceId, std::string const& pluginId, int32_t audioThreadIndex = -1)
    {
        CreateArguments arguments;
        arguments.requestId = ++mRequestId;
        arguments.instanceId = instanceId;
        arguments.location = mTestPlugin;
        arguments.pluginId = pluginId;
        arguments.audioThreadIndex = audioThreadIndex;
        // An audio thread connects its worker pipe once, for the first instance on it.
        sendCreate(mEngine, arguments, audioThreadIndex >= 0 && mEngine.getWorker(audioThreadIndex) == nullptr);
        ASSERT_TRUE(readUntilReply(arguments.requestId)) << mEngine.output();
    }

    // Reads batches until the reply to `requestId`, keeping the notifications met.
    bool readUntilReply(int32_t requestId)
    {
        while (std::optional<TestEngine::Batch> batch = mEngine.nextBatch()) {
            bool found = false;
            for (TestEngine::Response const& response : *batch) {
                if (response.notification) {
                    mNotifications.push_back(response);
                } else if (response.requestId == requestId) {
                    found = response.success;
                    if (!found) {
                        return false;
                    }
                }
            }
            if (found) {
                return true;
            }
        }
        return false;
    }

    // Writes the requests of `batch` and a ping after them; the ping's reply comes after
    // everything the host sent before it.
    void ping(RequestBatchBytes batch = RequestBatchBytes())
    {
        int32_t const requestId = ++mRequestId;
        mEngine.write(batch.request(EngineRequestType::PING).int32(requestId).bytes(), false);
        EXPECT_TRUE(readUntilReply(requestId));
    }

    // Reads until a notification of the type came; its printed form, "" when none came.
    std::string waitForNotification(int32_t typeId)
    {
        for (;;) {
            for (TestEngine::Response const& response : mNotifications) {
                if (response.typeId == typeId) {
                    return response.printed;
                }
            }
            if (!readNextBatch()) {
                return "";
            }
        }
    }

    // Reads one more batch, keeping its notifications; false when none came.
    bool readNextBatch()
    {
        std::optional<TestEngine::Batch> batch = mEngine.nextBatch();
        if (!batch) {
            return false;
        }
        for (TestEngine::Response const& response : *batch) {
            if (response.notification) {
                mNotifications.push_back(response);
            }
        }
        return true;
    }

    int countNotifications(int32_t typeId) const
    {
        int count = 0;
        for (TestEngine::Response const& response : mNotifications) {
            count += response.typeId == typeId ? 1 : 0;
        }
        return count;
    }

    bool journalHas(std::string const& text)
    {
        return waitUntil(
            [&] { return base::core::testing::readWholeFile(mJournalPath).find(text) != std::string::npos; }, 30);
    }

    base::core::testing::TemporaryDirectory mDirectory;
    std::string mJournalPath;
    TestEngine mEngine{1};
    int32_t mRequestId = 0;
    std::string const mTestPlugin = testBinaryDirectory() + "/TestClapPlugin.clap";
    std::vector<TestEngine::Response> mNotifications;
};
