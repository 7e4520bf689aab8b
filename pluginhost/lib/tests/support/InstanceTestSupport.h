#pragma once

#include <string>
#include <vector>

#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "support/TestSupport.h"

// "Name(...)" -> "Name" for a list of printed responses.
inline std::vector<std::string> typesOf(std::vector<std::string> const& printed)
{
    std::vector<std::string> types;
    for (std::string const& text : printed) {
        types.push_back(text.substr(0, text.find('(')));
    }
    return types;
}

// Instances of the test format on a recording connection handler; every instance a
// test made is destroyed after it.
class InstanceRecordingTest : public RecordingHostTest {
protected:
    void TearDown() override
    {
        destroyTestInstances(*mHost, mInstances);
        mLastNotifications.clear();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    // A finished instance, as the create request leaves it; its initial
    // notifications are sent and forgotten unless `keepInitial`.
    TestFormatInstance& finished(std::string const& pluginId, int32_t id = 1, bool keepInitial = false)
    {
        mInstances.push_back(TestFormat::createAndFinish(*mHost, *mHandler, id, pluginId));
        if (!keepInitial) {
            sent();
        }
        return *mInstances.back();
    }

    TestFormatInstance& created(std::string const& pluginId, int32_t id = 1)
    {
        mInstances.push_back(TestFormat::create(*mHost, id, pluginId));
        return *mInstances.back();
    }

    // What the instances queued since the last call, printed; the notifications
    // themselves stay in mLastNotifications until the next call.
    std::vector<std::string> sent()
    {
        mHandler->sendPendingResponses();
        std::vector<std::string> all;
        for (std::vector<std::string> const& batch : mHandler->mBatches) {
            all.insert(all.end(), batch.begin(), batch.end());
        }
        mHandler->mBatches.clear();
        mLastNotifications.swap(mHandler->mNotifications);
        mHandler->mNotifications.clear();
        return all;
    }

    std::vector<base::core::SmartPtr<TestFormatInstance>> mInstances;
    std::vector<base::core::SmartPtr<PluginHostResponse>> mLastNotifications;
};
