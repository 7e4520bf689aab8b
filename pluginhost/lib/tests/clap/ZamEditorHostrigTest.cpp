// The zam CLAP editors in real Hostrig processes on a private X server: the test engine
// opens, hides, shows, retitles and closes a ZamEQ2 editor and hears of it, and the
// "test" action shows the ZamComp editor while it runs; both read back through the X
// tools and /proc as a user would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/RemoteHostFixture.h"
#include "support/EditorHostrigSupport.h"
#include "support/StreamTestSupport.h"
#include "support/clap/ZamClapPlugins.h"

namespace {

using Names = PrintedNames;


bool zamAvailable()
{
    return sizeof(void*) == 4 && !zamClapLibraries().empty();
}

// What the kernel shows of one timerfd: expirations not yet read, and the time to the
// next expiry in nanoseconds (0 while an expiry waits to be read).
struct TimerState {
    bool valid = false;
    long long unread = 0;
    long long nextNs = 0;
};

TimerState timerState(int pid, int fd)
{
    std::string const info =
        base::core::testing::readWholeFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::size_t const ticks = info.find("ticks: ");
    std::size_t const value = info.find("it_value: (");
    TimerState state;
    if (ticks == std::string::npos || value == std::string::npos) {
        return state;
    }
    long long seconds = 0;
    long long nanoseconds = 0;
    state.valid = sscanf(info.c_str() + ticks, "ticks: %lld", &state.unread) == 1 &&
                  sscanf(info.c_str() + value, "it_value: (%lld, %lld)", &seconds, &nanoseconds) == 2;
    state.nextNs = seconds * 1000000000LL + nanoseconds;
    return state;
}

// Creates the zam plug-in of a name as an instance and waits until the host answered.
void createZam(TestEngine& engine, int32_t instanceId, std::string const& name, std::string& misbehaviour)
{
    CreateArguments arguments;
    arguments.requestId = 1;
    arguments.instanceId = instanceId;
    arguments.location = "/usr/lib/clap/" + name + ".clap";
    arguments.pluginId = "com.zamaudio." + name;
    arguments.sampleRate = 48000;
    arguments.maxBlockSize = 64;
    sendCreate(engine, arguments);
    untilPinged(engine, RequestBatchBytes(), 2, misbehaviour);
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

    std::string misbehaviour;
    createZam(engine, 7, "ZamEQ2", misbehaviour);
    ASSERT_EQ(misbehaviour, "") << engine.output();
    int const timersBefore = timerFdCount(pid);

    // No parent: the host's own top-level window, centred on the screen given.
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
    // ZamComp keeps no state: the run fails it at the preset step, after the editor.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("Could not test plug-in: Could not save preset " + directory +
                              "/test-preset.clap-preset: Plug-in does not support saving its state\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Plug-in misbehaving"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Plugin GUI is open\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Passed : 0 Failed: 1 Misbehaving: 0\n"), std::string::npos) << result.out;
    ASSERT_NE(seen, "") << "no editor window named \"Test\" while the run went on\n" << result.out;
    EXPECT_EQ(xwininfoField(seen, "Width: "), 800) << seen;
    EXPECT_EQ(xwininfoField(seen, "Height: "), 107) << seen;
}

TEST(ZamEditorHostrigTest, theHostRunsTheShownZamCompEditorsTimerAgainAndAgain)
{
    if (!zamAvailable()) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    int const pid = engine.getHostPid();
    std::string misbehaviour;
    createZam(engine, 3, "ZamComp", misbehaviour);
    ASSERT_EQ(misbehaviour, "") << engine.output();
    std::vector<int> const before = timerFds(pid);

    std::vector<uint8_t> const open = openWithoutParent(3, "ZamComp timer " + std::to_string(getpid()), 1920, 1080);
    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::OPEN_GUI).raw(open), 3, misbehaviour);
    int timer = -1;
    ASSERT_TRUE(waitUntil([&] {
        for (int fd : timerFds(pid)) {
            if (std::find(before.begin(), before.end(), fd) == before.end()) {
                timer = fd;
            }
        }
        return timer != -1;
    })) << "the shown editor registers a timer";

    // A timerfd nobody reads stays expired once it has expired: one unread tick and no
    // next expiry. Seen armed twice with more time to go the second time, it expired in
    // between and was read, which the host does only to call the plug-in's on_timer.
    // Ten such re-arms are ten timer callbacks run by the host's loop.
    int rearmed = 0;
    TimerState last;
    EXPECT_TRUE(waitUntil([&] {
        TimerState const now = timerState(pid, timer);
        bool const armed = now.valid && now.unread == 0 && now.nextNs > 0;
        if (armed && last.valid && last.unread == 0 && last.nextNs > 0 && now.nextNs > last.nextNs) {
            ++rearmed;
        }
        last = armed ? now : TimerState();
        return rearmed >= 10;
    }, 30)) << "re-armed " << rearmed << " times";

    Names const closed = untilPinged(engine, RequestBatchBytes().request(EngineRequestType::CLOSE_GUI).int32(3), 4,
                                     misbehaviour);
    EXPECT_TRUE(hasPrinted(closed, "3: PluginWindowClosedNotification()")) << testing::PrintToString(closed);
    EXPECT_TRUE(waitUntil([&] { return timerFds(pid) == before; })) << "the closed editor's timer is gone";
    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::DESTROY).int32(3), 5, misbehaviour);
    engine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes(), false);
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    EXPECT_EQ(misbehaviour, "");
    EXPECT_EQ(engine.output().find("Plug-in misbehaving"), std::string::npos) << engine.output();
}
