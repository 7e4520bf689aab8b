// Where the CLAP adapter asks the engine to pop up its parameter menu (the plug-in's
// position inside the editor plus the editor window's place on the screen), and how a
// plug-in thread waiting for a menu is let go when its instance goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clap/ClapPluginInstance.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/window/PluginWindow.h"
#include "support/PlacedWindow.h"
#include "support/TestSupport.h"
#include "support/XInspect.h"
#include "support/clap/TestClapJournal.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

class ClapContextMenuTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        PluginAudioThreadContextManager::initServer(1);
        SmartPtr<PluginInstance> created =
            mHost->createPluginInstance({1, PluginApi::CLAP, String(mPath.c_str()), String("tonvik.test.effect"), 48000,
                                         64, false, 0, String(), String()});
        mInstance = dynamic_cast<ClapPluginInstance*>(created.get());
        ASSERT_NE(mInstance.get(), nullptr);
        finishCreation(*mInstance, *mHandler);
        mHandler->sendPendingResponses();
        mHandler->mNotifications.clear();
        clap_host const* host = mInstance->getClapHost();
        mMenu = static_cast<clap_host_context_menu const*>(host->get_extension(host, "clap.context-menu/1"));
        ASSERT_NE(mMenu, nullptr);
    }

    void TearDown() override
    {
        if (mInstance != nullptr && mInstance->getState() != PluginInstance::STATE_SHUT_DOWN) {
            mHost->destroyPluginInstance(*mInstance);
        }
        mInstance = nullptr;
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    // The answer of popup on the main thread, and the show notification it queued.
    bool popup(clap_id id, int32_t x, int32_t y, std::string& shown)
    {
        clap_context_menu_target const target{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, id};
        bool const result = mMenu->popup(mInstance->getClapHost(), &target, 0, x, y);
        mHandler->sendPendingResponses();
        shown.clear();
        for (SmartPtr<PluginHostResponse> const& response : mHandler->mNotifications) {
            shown += response->asString().getStdString();
        }
        mHandler->mNotifications.clear();
        return result;
    }

    // The engine's part: answers as soon as someone waits for the answer.
    std::thread answerOnceAsked(SmartPtr<ContextMenuInfo> const& answer)
    {
        return std::thread([this, answer] {
            while (!mHost->deliverSynchronousAnswer(answer)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    SmartPtr<PluginInstance> createRaw(int32_t instanceId, std::string const& pluginId)
    {
        return mHost->createPluginInstance({instanceId, PluginApi::CLAP, String(mPath.c_str()),
                                            String(pluginId.c_str()), 48000, 64, false, 0, String(), String()});
    }

    bool journalHas(std::string const& line) const
    {
        std::vector<std::string> const lines = mJournal.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string const mPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mPath};
    SmartPtr<ClapPluginInstance> mInstance;
    clap_host_context_menu const* mMenu = nullptr;
};

} // namespace

TEST_F(ClapContextMenuTest, popupAddsTheEditorWindowsScreenPosition)
{
    std::string shown;
    EXPECT_FALSE(popup(1, 5, 6, shown)) << "no editor window";
    EXPECT_EQ(shown, "");

    mInstance->setEditorWindow(std::make_unique<PlacedWindow>(*mHost, *mInstance, 100, 200));
    EXPECT_TRUE(popup(1, 5, 6, shown));
    EXPECT_EQ(shown, "ShowParameterContextMenuNotification(parameterIndex: 1 0x00000001, screenX: 105 0x00000069, "
                     "screenY: 206 0x000000CE)");
    EXPECT_FALSE(popup(77, 5, 6, shown)) << "a parameter the instance does not know";
    EXPECT_EQ(shown, "");

    // The sum stays in range instead of wrapping round to the other side of the screen.
    mInstance->getEditorWindow()->setPosition(INT32_MAX - 1, INT32_MIN + 1);
    EXPECT_TRUE(popup(1, 5, -6, shown));
    EXPECT_EQ(shown, "ShowParameterContextMenuNotification(parameterIndex: 1 0x00000001, screenX: 2147483647 "
                     "0x7FFFFFFF, screenY: -2147483648 0x80000000)");
    mInstance->deleteEditorWindow();
}

TEST_F(ClapContextMenuTest, theMenuRequestLeavesAtOnceWithEverythingQueuedBeforeIt)
{
    clap_context_menu_target const target{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, 1};
    EXPECT_TRUE(mMenu->perform(mInstance->getClapHost(), &target, 9)); // queued, not sent
    mHandler->mBatches.clear();

    SmartPtr<ContextMenuInfo> answer(new ContextMenuInfo());
    answer->addItem(new SeparatorContextMenuItemInfo());
    std::thread engine = answerOnceAsked(answer);
    int items = 0;
    clap_context_menu_builder const builder{&items,
                                            [](clap_context_menu_builder const* b, clap_context_menu_item_kind kind,
                                               void const*) {
                                                *static_cast<int*>(b->ctx) += kind == CLAP_CONTEXT_MENU_ITEM_SEPARATOR;
                                                return true;
                                            },
                                            nullptr};
    EXPECT_TRUE(mMenu->populate(mInstance->getClapHost(), &target, &builder));
    engine.join();
    EXPECT_EQ(items, 1);
    ASSERT_EQ(mHandler->mBatches.size(), 1u);
    EXPECT_EQ(mHandler->mBatches[0],
              (std::vector<std::string>{
                  "InvokeParameterMenuItemActionNotification(parameterIndex: 1 0x00000001, actionId: 9 0x00000009)",
                  "CreateParameterContextMenuNotification(parameterIndex: 1 0x00000001)"}));

    // A builder without add_item gets nothing, and nothing breaks.
    std::thread again = answerOnceAsked(answer);
    clap_context_menu_builder const empty{nullptr, nullptr, nullptr};
    EXPECT_TRUE(mMenu->populate(mInstance->getClapHost(), &target, &empty));
    again.join();
}

// This thread is the host's main thread and runs no posted work here: a plug-in thread
// waiting for it is only let go by the instance. The plug-in joins its worker in destroy.
TEST_F(ClapContextMenuTest, theShutdownAnswersPluginThreadsWaitingForTheMainThread)
{
    struct Case {
        char const* options;
        bool waitsBeforeTheShutdown;
        char const* answer; // populate and popup answer false
    };
    Case const cases[] = {{"at.activate=worker:menu:1", true, "context_menu.menu own 1 -> 0"},
                          {"at.activate=worker:popup:1.5.6", true, "context_menu.popup own 1.5.6 -> 0"},
                          {"at.destroy=worker:menu:1", false, "context_menu.menu own 1 -> 0"}};
    int32_t instanceId = 2;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        mJournal.clear();
        SmartPtr<PluginInstance> const instance = createRaw(instanceId++, std::string("tonvik.test.effect/") + c.options);
        finishCreation(*instance, *mHandler);
        if (c.waitsBeforeTheShutdown) {
            ASSERT_TRUE(waitUntil([&] { return instance->getWaitingPluginThreads().getWaitingCount() == 1; }, 60));
        }
        mHost->destroyPluginInstance(*instance);
        EXPECT_TRUE(journalHas(c.answer));
        EXPECT_EQ(instance->getWaitingPluginThreads().getWaitingCount(), 0u);
        mHost->runPendingActions(); // the work of an answered wait, run late, waits for nothing
    }

    // An init that fails lets its worker go too before destroy joins it.
    mJournal.clear();
    EXPECT_THROW(createRaw(instanceId, "tonvik.test.effect/at.init=worker:menu:1/fail=init"), PluginException);
    EXPECT_TRUE(journalHas("context_menu.menu own 1 -> 0"));
}
