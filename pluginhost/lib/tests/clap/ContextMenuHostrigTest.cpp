// The CLAP test plug-in asks a real Hostrig process for the workstation's entries of a
// parameter menu from a thread of its own; the test engine answers over the real pipes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/core/EndianMode.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"
#include "support/XInspect.h"
#include "support/clap/JournalHostrigTest.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::readWholeFile;

namespace {

using EngineRequestType::CREATED_CONTEXT_MENU;
using EngineRequestType::DESTROY;
constexpr int32_t CREATE_MENU_NOTIFICATION = 5;
constexpr int32_t SHOW_MENU_NOTIFICATION = 6;
constexpr int32_t INVOKE_MENU_ITEM_NOTIFICATION = 7;

class ContextMenuHostrigTest : public JournalHostrigTest {
protected:
    // The plug-in joins its worker threads when it is destroyed; a shutdown alone would
    // end the host with them still running.
    void TearDown() override
    {
        for (int32_t instanceId : mLiveInstances) {
            mEngine.write(RequestBatchBytes().request(DESTROY).int32(instanceId).bytes(), false);
        }
        JournalHostrigTest::TearDown();
    }

    void create(int32_t instanceId, std::string const& pluginId)
    {
        mLiveInstances.push_back(instanceId);
        JournalHostrigTest::create(instanceId, pluginId);
    }

    std::vector<int32_t> mLiveInstances; // destroyed before the shutdown
};

} // namespace

TEST_F(ContextMenuHostrigTest, aWorkerThreadPopulatesItsMenuWithTheEnginesEntries)
{
    create(1, "tonvik.test.effect/at.activate=worker:menu:1");
    EXPECT_EQ(waitForNotification(CREATE_MENU_NOTIFICATION), "CreateParameterContextMenuNotification(parameterIndex: 1 0x00000001)");

    SmartPtr<ContextMenuInfo> menu(new ContextMenuInfo());
    menu->addItem(new ActionContextMenuItemInfo(String("Automate"), true, 7));
    menu->addItem(new SeparatorContextMenuItemInfo());
    menu->addItem(new ToggleContextMenuItemInfo(String("Mapped"), true, 9, true));
    menu->addItem(new TitleContextMenuItemInfo(String("Gain"), true));
    std::vector<uint8_t> answer;
    base::core::VectorOutputStream out(&answer, nullptr, base::core::EndianMode::LittleEndian);
    menu->writeTo(out);
    mEngine.write(RequestBatchBytes().request(CREATED_CONTEXT_MENU).int32(1).raw(answer).bytes(), false);

    ASSERT_TRUE(journalHas("context_menu.menu own 1 -> 1\n")) << readWholeFile(mJournalPath) << mEngine.output();
    std::string const journal = readWholeFile(mJournalPath);
    EXPECT_NE(journal.find("menu.item own kind=0 label=Automate enabled=1 action=7\n"
                           "menu.item own kind=2\n"
                           "menu.item own kind=1 label=Mapped enabled=1 checked=1 action=9\n"
                           "menu.item own kind=5 title=Gain enabled=0\n"
                           "context_menu.menu own 1 -> 1\n"),
              std::string::npos)
        << journal;
    ping(); // the answer was never run as a request: the host still answers
}

TEST_F(ContextMenuHostrigTest, destroyingTheInstanceAnswersAWorkerWaitingForItsMenu)
{
    // The destroy comes in the create's batch, so the worker's menu request is queued
    // behind it: the main thread is in the plug-in's destroy, joining the worker, when
    // the request would run.
    CreateArguments arguments;
    arguments.requestId = ++mRequestId;
    arguments.location = mTestPlugin;
    arguments.pluginId = "tonvik.test.effect/at.activate=worker:menu:1";
    expectCreateReply(mEngine, arguments);
    RequestBatchBytes batch;
    appendCreate(batch, arguments).request(DESTROY).int32(arguments.instanceId);
    ping(batch);
    EXPECT_TRUE(journalHas("context_menu.menu own 1 -> 0\n")) << readWholeFile(mJournalPath);
    EXPECT_EQ(countNotifications(CREATE_MENU_NOTIFICATION), 0);
}

TEST_F(ContextMenuHostrigTest, targetsTheEngineCannotServeAskItNothing)
{
    create(1, "tonvik.test.effect/at.activate=worker:menu:global");
    ASSERT_TRUE(journalHas("context_menu.menu own global -> 1\n")) << readWholeFile(mJournalPath);
    create(2, "tonvik.test.effect/at.activate=worker:menu:77");
    ASSERT_TRUE(journalHas("context_menu.menu own 77 -> 1\n")) << readWholeFile(mJournalPath);
    // No editor window: nowhere to show the engine's menu.
    create(3, "tonvik.test.effect/at.activate=worker:popup:1.5.6");
    ASSERT_TRUE(journalHas("context_menu.popup own 1.5.6 -> 0\n")) << readWholeFile(mJournalPath);
    ping();
    EXPECT_EQ(countNotifications(CREATE_MENU_NOTIFICATION), 0);
    EXPECT_EQ(countNotifications(SHOW_MENU_NOTIFICATION), 0);
    EXPECT_EQ(readWholeFile(mJournalPath).find("menu.item"), std::string::npos);
}

TEST_F(ContextMenuHostrigTest, performInvokesTheEntryButNotAfterShutdown)
{
    create(1, "tonvik.test.effect/at.activate=worker:perform:1.9/at.destroy=perform:1.11");
    ASSERT_TRUE(journalHas("context_menu.perform own 1.9 -> 1\n")) << readWholeFile(mJournalPath);
    EXPECT_EQ(waitForNotification(INVOKE_MENU_ITEM_NOTIFICATION),
              "InvokeParameterMenuItemActionNotification(parameterIndex: 1 0x00000001, actionId: 9 0x00000009)");

    mEngine.write(RequestBatchBytes().request(DESTROY).int32(1).bytes(), false);
    mLiveInstances.clear();
    ASSERT_TRUE(journalHas("context_menu.perform main 1.11 -> 1\n")) << readWholeFile(mJournalPath);
    ping();
    EXPECT_EQ(countNotifications(INVOKE_MENU_ITEM_NOTIFICATION), 1);
}
