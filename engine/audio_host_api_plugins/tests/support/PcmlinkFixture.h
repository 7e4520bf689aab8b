#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestAlsaSetup.h"
#include "TestEngine.h"
#include "base/core/SmartPtr.h"
#include "base/core/StandardStreams.h"
#include "EngineHooks.h"

// Loads Pcmlink into the stand-in engine for one test and unloads it afterwards.
class PcmlinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsetup::prepareAlsa();
        // Started here, so the event thread is not a child of (and named after) a monitor.
        testengine::drainEngineEventThread();
        testengine::clearThreadDeaths();
        mLibrary = std::make_unique<testengine::PluginLibrary>(PCMLINK_LIBRARY_PATH);
        mModel = base::core::SmartPtr<testengine::RecordingAudioHostApi>(new testengine::RecordingAudioHostApi());
    }

    void TearDown() override
    {
        mPlugin = nullptr;
        testengine::drainEngineEventThread();
        if (mLibrary) {
            mLibrary->setCardSource(nullptr);
            mLibrary.reset();
        }
        mCards.reset();
    }

    void useCards(std::vector<testengine::TableCardSource::Card> cards)
    {
        mCards = std::make_unique<testengine::TableCardSource>(std::move(cards));
        mLibrary->setCardSource(mCards.get());
    }

    base::core::SmartPtr<qel::preferences::AudioHostApiPlugin> createPlugin()
    {
        return mLibrary->createPlugin(mModel.get());
    }

    // Standard output, where base::core writes its log lines, captured around `action`.
    template <class Action>
    std::string captureLog(Action&& action)
    {
        base::core::getOut()->flush();
        ::testing::internal::CaptureStdout();
        action();
        base::core::getOut()->flush();
        return ::testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<testengine::PluginLibrary> mLibrary;
    std::unique_ptr<testengine::TableCardSource> mCards;
    base::core::SmartPtr<testengine::RecordingAudioHostApi> mModel;
    base::core::SmartPtr<qel::preferences::AudioHostApiPlugin> mPlugin;
};
