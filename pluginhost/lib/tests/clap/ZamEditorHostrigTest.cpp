// The zam CLAP editors in real Hostrig processes on a private X server: the test engine
// opens, hides, shows, retitles and closes a ZamEQ2 editor and hears of it, and the
// "test" action shows the ZamComp editor while it runs; both read back through the X
// tools and /proc as a user would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/EditorHostrigSupport.h"
#include "support/RemoteHostFixture.h"
#include "support/clap/ZamClapPlugins.h"

namespace {

using Names = PrintedNames;

bool zamAvailable()
{
    return sizeof(void*) == 4 && !zamClapLibraries().empty();
}

} // namespace

TEST(ZamEditorHostrigTest, theEngineOpensHidesShowsRetitlesAndClosesAZamEq2Editor)
{
    if (!zamAvailable()) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    int const pid = engine.getHostPid();
    std::string const title = "ZamEQ2 editor " + std::to_string(getpid());
    std::string const retitled = "ZamEQ2 retitled " + std::to_string(getpid());

    CreateArguments arguments;
    arguments.requestId = 1;
    arguments.instanceId = 7;
    arguments.location = "/usr/lib/clap/ZamEQ2.clap";
    arguments.pluginId = "com.zamaudio.ZamEQ2";
    arguments.sampleRate = 48000;
    arguments.maxBlockSize = 64;
    sendCreate(engine, arguments);
    std::string misbehaviour;
    untilPinged(engine, RequestBatchBytes(), 2, misbehaviour);
    ASSERT_EQ(misbehaviour, "") << engine.output();
    int const timersBefore = timerFdCount(pid);

    std::string const info = openEditorWindow(engine, 7, title, 1920, 1080, 3, misbehaviour);
    ASSERT_NE(info, "") << engine.output();
    // ZamEQ2's editor is 633 x 225 (not resizable): the window takes the plug-in's
    // size and is centred on the screen the engine named.
    EXPECT_EQ(xwininfoField(info, "Width: "), 633) << info;
    EXPECT_EQ(xwininfoField(info, "Height: "), 225) << info;
    EXPECT_EQ(xwininfoField(info, "Absolute upper-left X: "), (1920 - 633) / 2) << info;
    EXPECT_EQ(xwininfoField(info, "Absolute upper-left Y: "), (1080 - 225) / 2) << info;
    EXPECT_TRUE(waitUntil([&] { return timerFdCount(pid) == timersBefore + 1; }))
        << "the shown editor refreshes from a timer of its own";

    std::size_t const idAt = info.find("Window id: ") + 11;
    std::string const id = info.substr(idAt, info.find(' ', idAt) - idAt);
    EXPECT_EQ(xdotool({"windowmove", id, "300", "200"}), 0);
    Names moved;
    EXPECT_TRUE(waitUntil([&] {
        Names const some = untilPinged(engine, RequestBatchBytes(), 4, misbehaviour);
        moved.insert(moved.end(), some.begin(), some.end());
        return hasPrinted(moved, "7: PluginWindowMovedNotification(x: 300 0x0000012C, y: 200 0x000000C8)");
    })) << testing::PrintToString(moved);

    Names const hidden = untilPinged(engine, RequestBatchBytes().request(EngineRequestType::HIDE_GUI).int32(7), 5,
                                     misbehaviour);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(title).find("Map State: IsUnMapped") != std::string::npos; }))
        << windowNamed(title);
    EXPECT_TRUE(waitUntil([&] { return timerFdCount(pid) == timersBefore; })) << "a hidden editor stops its timer";

    Names const shown = untilPinged(engine,
                                    RequestBatchBytes()
                                        .request(EngineRequestType::SHOW_GUI)
                                        .int32(7)
                                        .request(EngineRequestType::SET_WINDOW_TITLE)
                                        .int32(7)
                                        .string(retitled),
                                    6, misbehaviour);
    EXPECT_TRUE(waitUntil([&] { return isViewable(windowNamed(retitled)); })) << windowNamed(retitled);
    EXPECT_EQ(windowNamed(title), "");
    EXPECT_TRUE(waitUntil([&] { return timerFdCount(pid) == timersBefore + 1; }));

    Names const closed = untilPinged(engine, RequestBatchBytes().request(EngineRequestType::CLOSE_GUI).int32(7), 7,
                                     misbehaviour);
    EXPECT_TRUE(hasPrinted(closed, "7: PluginWindowClosedNotification()")) << testing::PrintToString(closed);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(retitled).empty(); }));
    EXPECT_EQ(timerFdCount(pid), timersBefore);

    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::DESTROY).int32(7), 8, misbehaviour);
    engine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes(), false);
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    std::string const output = engine.output();
    EXPECT_EQ(misbehaviour, "");
    EXPECT_EQ(output.find("Plug-in misbehaving"), std::string::npos) << output;
    EXPECT_TRUE(hidden.empty()) << testing::PrintToString(hidden);
    EXPECT_FALSE(hasPrinted(shown, "Closed")) << testing::PrintToString(shown);
}

TEST(ZamEditorHostrigTest, theTestActionShowsTheZamCompEditorWhileItRuns)
{
    if (!zamAvailable()) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    ensureDisplay();
    char const* program = getenv("HOSTRIG_PROGRAM");
    ASSERT_NE(program, nullptr);
    char pattern[] = "/tmp/hostrig-zamtest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string const directory = pattern;
    std::atomic<bool> finished = false;
    ProcessResult result;
    std::thread run([&] {
        result = runProcess({"/bin/sh", "-c", "cd '" + directory + "' && exec \"$0\" test \"$1\"", program,
                             "/usr/lib/clap/ZamComp.clap"});
        finished = true;
    });
    // The run shows the editor for half a second: look for it until the run ends.
    std::string seen;
    while (!finished && seen.empty()) {
        seen = windowNamed("Test");
    }
    run.join();
    runProcess({"/bin/rm", "-rf", directory});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("/usr/lib/clap/ZamComp.clap passed!\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Plug-in misbehaving"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Plugin GUI is open\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Passed : 1 Failed: 0 Misbehaving: 0\n"), std::string::npos) << result.out;
    ASSERT_NE(seen, "") << "no editor window named \"Test\" while the run went on\n" << result.out;
    EXPECT_EQ(xwininfoField(seen, "Width: "), 800) << seen;
    EXPECT_EQ(xwininfoField(seen, "Height: "), 107) << seen;
}
