#pragma once

#include <string>
#include <vector>

#include "base/core/SmartPtr.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginApi.h"
#include "support/TestSupport.h"
#include "vst3/Vst3PluginApi.h"
#include "vst3/Vst3PluginInstance.h"

// A VST3 instance as the create request leaves it: made by the host, activated, its
// creation finished and its initial notifications sent through `handler`. Null when the
// host made no VST3 instance.
inline base::core::SmartPtr<Vst3PluginInstance> createFinishedVst3Instance(PluginHost& host,
                                                                         PluginHostProxyHandler& handler,
                                                                         int32_t id, std::string const& path,
                                                                         std::string const& classId)
{
    // The test format's fixtures of the same binary stand in for every format.
    PluginApi::registerPluginApi(&Vst3PluginApi::getInstance());
    base::core::SmartPtr<PluginInstance> const created =
        host.createPluginInstance({id, PluginApi::VST3, base::core::String(path), base::core::String(classId), 48000,
                                   64, false, 0, base::core::String(), base::core::String()});
    auto* const instance = dynamic_cast<Vst3PluginInstance*>(created.get());
    if (instance == nullptr) {
        return nullptr;
    }
    instance->beginHostChange();
    instance->activate();
    instance->finishInitialization(handler);
    instance->endHostChange();
    instance->sendInitialNotifications();
    handler.sendPendingResponses();
    return base::core::SmartPtr<Vst3PluginInstance>(instance);
}

// VST3 instances in a host of this process on a recording connection; every instance a
// test made is destroyed after it.
class Vst3InstanceTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        PluginAudioThreadContextManager::initServer(1);
    }

    void TearDown() override
    {
        for (base::core::SmartPtr<Vst3PluginInstance> const& instance : mInstances) {
            if (instance->getState() != PluginInstance::STATE_SHUT_DOWN) {
                mHost->destroyPluginInstance(*instance);
            }
        }
        mInstances.clear();
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    // A finished instance of a class of a bundle; what it sent so far is forgotten.
    Vst3PluginInstance& createInstance(std::string const& path, std::string const& classId)
    {
        base::core::SmartPtr<Vst3PluginInstance> const instance = createFinishedVst3Instance(
            *mHost, *mHandler, static_cast<int32_t>(mInstances.size()) + 1, path, classId);
        EXPECT_NE(instance, nullptr);
        mHandler->mNotifications.clear();
        mInstances.push_back(instance);
        return *instance;
    }

    std::vector<base::core::SmartPtr<Vst3PluginInstance>> mInstances;
};
