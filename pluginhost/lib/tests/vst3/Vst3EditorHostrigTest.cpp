// A VST3 test plug-in's editor in a real Hostrig on a private X server: a resize the
// plug-in asks for from a thread of its own while it is being attached reaches the
// window, and is not handed back to the plug-in a second time.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "plugin/plugins/PluginApi.h"
#include "support/EditorHostrigSupport.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"
#include "support/TextCount.h"
#include "support/vst3/TestVst3Plugin.h"

using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;

TEST(Vst3EditorHostrigTest, aResizeFromThePluginsThreadReachesTheWindowWithoutOnSize)
{
    ensureDisplay();
    TemporaryDirectory directory;
    std::string const journal = directory.file("journal.txt");
    ASSERT_EQ(setenv("TONVIK_TEST_VST3_JOURNAL", journal.c_str(), 1), 0);
    TestEngine engine(1);
    bool const launched = engine.launchHost();
    unsetenv("TONVIK_TEST_VST3_JOURNAL");
    ASSERT_TRUE(launched) << engine.output();
    std::string const title = "VST3 own resize " + std::to_string(getpid());

    CreateArguments arguments;
    arguments.instanceId = 3;
    arguments.apiType = PluginApi::VST3;
    arguments.location = testVst3BundlePath();
    arguments.pluginId = testVst3ClassId("ownresize");
    sendCreate(engine, arguments);
    std::string misbehaviour;
    untilPinged(engine, RequestBatchBytes(), 2, misbehaviour);
    std::string const info = openEditorWindow(engine, 3, title, 1920, 1080, 3, misbehaviour);
    ASSERT_NE(info, "") << engine.output();
    EXPECT_TRUE(waitUntil([&] {
        std::string const now = windowNamed(title);
        return xwininfoField(now, "Width: ") == 640 && xwininfoField(now, "Height: ") == 480;
    })) << windowNamed(title);

    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::CLOSE_GUI).int32(3), 4, misbehaviour);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(title).empty(); }));
    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::DESTROY).int32(3), 5, misbehaviour);
    engine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes(), false);
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    EXPECT_EQ(misbehaviour, "");

    std::string const calls = readWholeFile(journal);
    EXPECT_EQ(countOf(calls, "action.resize own 640x480 -> 0"), 1u) << calls;
    // The opening sizes the view once, with the size it has by then; the window's resize
    // that the plug-in asked for is not handed back to it.
    EXPECT_EQ(countOf(calls, "view.onSize main "), 1u) << calls;
    EXPECT_EQ(countOf(calls, "view.attached main X11EmbedWindowID"), 1u) << calls;
    EXPECT_EQ(countOf(calls, "view.removed main"), 1u) << calls;
}
