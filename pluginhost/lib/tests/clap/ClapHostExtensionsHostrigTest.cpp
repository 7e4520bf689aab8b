// Track info, project location, transport control, mini curves and scratch memory of the
// CLAP test plug-in in a real Hostrig process: the test engine drives the host over the
// pipes and its audio thread over the shared block, and reads what the plug-in saw from
// its journal and what the engine was told from the notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "support/TextCount.h"
#include "support/clap/JournalHostrigTest.h"

using base::core::testing::readWholeFile;

namespace {

using Lines = std::vector<std::string>;

using EngineRequestType::SET_PLUGIN_PROJECT_LOCATION;
using EngineRequestType::MINI_CURVE_DISPLAY_IS_OBSERVED;
using AudioThreadCommand::START;
using AudioThreadCommand::STOP;
constexpr int32_t FRAMES = 64;

class ClapHostExtensionsHostrigTest : public JournalHostrigTest {
protected:
    // The journal lines of one call.
    Lines journal(std::string const& call) const
    {
        Lines lines;
        std::string const text = readWholeFile(mJournalPath);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t const end = text.find('\n', at);
            std::string const line = text.substr(at, end - at);
            if (line.rfind(call + " ", 0) == 0) {
                lines.push_back(line);
            }
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // The printed notifications of one class (for one instance unless -1), in order.
    Lines notified(std::string const& className, int32_t instanceId = -1) const
    {
        Lines lines;
        for (TestEngine::Response const& response : mNotifications) {
            if (response.printed.rfind(className, 0) == 0 && (instanceId == -1 || response.instanceId == instanceId)) {
                lines.push_back(response.printed);
            }
        }
        return lines;
    }

    // The curve sets the engine was sent for an instance, in order.
    std::vector<std::vector<MiniCurveDisplayCurve>> curvesSent(int32_t instanceId) const
    {
        std::vector<std::vector<MiniCurveDisplayCurve>> sets;
        for (TestEngine::Response const& response : mNotifications) {
            auto const* data = dynamic_cast<MiniCurveDisplayDataNotification const*>(response.read.get());
            if (data != nullptr && response.instanceId == instanceId) {
                sets.push_back(data->getCurves());
            }
        }
        return sets;
    }

    // Starts the instance on audio thread 0, processes one block without events and stops it.
    void processOneBlock(int32_t instanceId)
    {
        uint8_t* const block = mEngine.getBlock(0);
        ASSERT_EQ(mEngine.command(0, START, 0, instanceId), 5);
        SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::INPUT_EVENT_COUNT, 0);
        SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::PARAMETER_CHANGE_COUNT, 0);
        SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::OUTPUT_EVENT_COUNT, 0);
        ASSERT_GE(mEngine.process(0, 0, instanceId, FRAMES), 0);
        ASSERT_EQ(mEngine.command(0, STOP, 0, instanceId), 5);
    }

    // Reads until `done` holds for what came so far; false when the host went quiet first.
    template <class Done>
    bool readUntil(Done const& done)
    {
        while (!done()) {
            if (!readNextBatch()) {
                return false;
            }
        }
        return true;
    }
};

// A test effect that runs `actions` once on the main thread after its creation finished
// (a notification sent while the instance is being created is not the engine's yet):
// in its first timer callback, which unregisters the timer first.
std::string afterCreation(std::string const& actions, std::string const& activate = "")
{
    return "tonvik.test.effect/timers/at.activate=" + activate + "timer:1/at.timer=untimer," + actions;
}

RequestBatchBytes& appendLocationElement(RequestBatchBytes& batch, std::string const& id, std::string const& name,
                                         int32_t index, int16_t kind, std::vector<int16_t> const& color)
{
    batch.string(id).string(name).int32(index).int16(kind).byte(color.empty() ? 0 : 1);
    for (int16_t component : color.empty() ? std::vector<int16_t>(4, 0) : color) {
        batch.int16(component);
    }
    return batch;
}

} // namespace

TEST_F(ClapHostExtensionsHostrigTest, theEnginesChannelAndProjectLocationReachThePlugin)
{
    create(1, "tonvik.test.effect/trackinfo/projectlocation");
    EXPECT_EQ(notified("SetWantsPluginProjectLocationNotification", 1).size(), 1u);

    ping(RequestBatchBytes().request(EngineRequestType::SET_CHANNEL_COLOR).int32(1).int32(0x123456));
    EXPECT_EQ(journal("track_info.changed"),
              (Lines{"track_info.changed main 1 flags=7 color=255,18,52,86 channels=2 type=stereo name="}));
    // Every purpose change is told once; the flags follow the purpose.
    struct Case {
        int32_t purpose;
        int flags;
    };
    for (Case const& c : {Case{1, 15}, Case{2, 23}, Case{3, 7}, Case{4, 39}, Case{0, 7}}) {
        std::size_t const before = journal("track_info.changed").size();
        ping(RequestBatchBytes().request(EngineRequestType::SET_CHANNEL_PURPOSE).int32(1).int32(c.purpose));
        Lines const changed = journal("track_info.changed");
        ASSERT_EQ(changed.size(), before + 1) << c.purpose;
        EXPECT_EQ(countOf(changed.back(), " flags=" + std::to_string(c.flags) + " "), 1u) << c.purpose << changed.back();
    }
    ping(RequestBatchBytes().request(EngineRequestType::SET_CHANNEL_NAME).int32(1).string("Bass"));
    EXPECT_EQ(journal("track_info.changed").back(),
              "track_info.changed main 1 flags=7 color=255,18,52,86 channels=2 type=stereo name=Bass");

    // Two elements in one call: index -1 without a colour has no flags; the long id and
    // name are cut to what the plug-in's fixed fields hold.
    RequestBatchBytes location;
    location.request(SET_PLUGIN_PROJECT_LOCATION).int32(1).int16(2);
    appendLocationElement(location, "song-1", "Song", -1, 1, {});
    appendLocationElement(location, std::string(1100, 'i'), std::string(300, 'n'), 3, 2, {255, 18, 52, 86});
    ping(location);
    EXPECT_EQ(journal("project_location.set"), (Lines{"project_location.set main 2"}));
    EXPECT_EQ(journal("project_location.element"),
              (Lines{"project_location.element main flags=0 kind=1 index=4294967295 color=0,0,0,0 id=song-1 name=Song",
                     "project_location.element main flags=3 kind=2 index=3 color=255,18,52,86 id=" +
                         std::string(1023, 'i') + " name=" + std::string(255, 'n')}));
    EXPECT_EQ(notified("PluginMisbehavingNotification").size(), 0u) << mEngine.output();
}

TEST_F(ClapHostExtensionsHostrigTest, transportRequestsBecomeTheEnginesActionsFromEitherThread)
{
    struct Case {
        char const* call;
        int action; // -1: the engine takes no position from a plug-in
    };
    Case const cases[] = {{"start", 0},      {"stop", 1},   {"continue", 2},   {"pause", 3},   {"toggleplay", 4},
                          {"jump", -1},      {"loopregion", -1}, {"toggleloop", 5}, {"loop1", 6}, {"loop0", 7},
                          {"record1", 8},    {"record0", 9}, {"togglerecord", 10}};
    std::string actions;
    Lines expected;
    for (Case const& c : cases) {
        actions += std::string(actions.empty() ? "" : ",") + "transport:" + c.call;
        if (c.action >= 0) {
            expected.push_back(std::to_string(c.action));
        }
    }
    create(1, afterCreation(actions) + "/at.process=transport:record1,transport:jump", 0);
    auto const actionsSent = [&] {
        Lines sent;
        for (TestEngine::Response const& response : mNotifications) {
            if (auto const* action = dynamic_cast<TransportActionRequest const*>(response.read.get())) {
                sent.push_back(std::to_string(action->getAction()));
            }
        }
        return sent;
    };
    ASSERT_TRUE(readUntil([&] { return actionsSent().size() >= expected.size(); })) << mEngine.output();
    ping();
    EXPECT_EQ(actionsSent(), expected);
    EXPECT_EQ(journal("transport_control").size(), std::size(cases));
    EXPECT_EQ(notified("PluginMisbehavingNotification", 1).size(), 0u);

    // From the audio thread the request is reported as a wrong-thread call and still
    // passed on; the jump stays silent.
    processOneBlock(1);
    expected.push_back("8");
    ASSERT_TRUE(readUntil([&] {
        return actionsSent().size() == expected.size() && !notified("PluginMisbehavingNotification", 1).empty();
    })) << mEngine.output();
    EXPECT_EQ(actionsSent(), expected);
    Lines const reports = notified("PluginMisbehavingNotification", 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(countOf(reports[0], "Plugin called clap_host_transport_control.request_enable_record() on the wrong thread"),
              1u)
        << reports[0];
    EXPECT_EQ(journal("transport_control").back(), "transport_control audio jump -> 1");
}

TEST_F(ClapHostExtensionsHostrigTest, miniCurvesAreSentRenderedWhileObservedAndAgainOnTicksWhenDynamic)
{
    // A static display is rendered once when observed, cut to what the plug-in rendered
    // or to the curves it has; an overrun is reported once.
    struct Case {
        char const* curves;
        std::size_t sent;
        std::size_t reports;
    };
    int32_t id = 1;
    for (Case const& c : {Case{"3,2", 2, 0}, Case{"3,5", 3, 1}}) {
        SCOPED_TRACE(c.curves);
        create(id, std::string("tonvik.test.effect/curves=") + c.curves);
        EXPECT_EQ(notified("HasMiniCurveDisplayNotification", id).size(), 1u);
        ping(RequestBatchBytes().request(MINI_CURVE_DISPLAY_IS_OBSERVED).int32(id).byte(1));
        std::vector<std::vector<MiniCurveDisplayCurve>> const sets = curvesSent(id);
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_EQ(sets[0].size(), c.sent);
        for (std::size_t i = 0; i < c.sent; ++i) {
            EXPECT_EQ(sets[0][i].kind, static_cast<int32_t>(i + 1));
            ASSERT_EQ(sets[0][i].values.size(), 128u);
            EXPECT_EQ(sets[0][i].values[0], 1000 * i);
            EXPECT_EQ(sets[0][i].values[127], 1000 * i + 127);
        }
        Lines const reports = notified("PluginMisbehavingNotification", id);
        EXPECT_EQ(reports.size(), c.reports) << testing::PrintToString(reports);
        ++id;
    }
    EXPECT_EQ(countOf(readWholeFile(mJournalPath), "mini_curve.set_observed main 1\n"), 2u);

    // A dynamic display is sent again on the host's idle ticks while observed, without
    // any request of the engine.
    create(id, afterCreation("curvedynamic:1") + "/curves=3,2");
    ASSERT_TRUE(readUntil([&] { return !notified("MiniCurveDisplayIsDynamicNotification", id).empty(); }));
    ping(RequestBatchBytes().request(MINI_CURVE_DISPLAY_IS_OBSERVED).int32(id).byte(1));
    ASSERT_TRUE(readUntil([&] { return curvesSent(id).size() >= 4; })) << mEngine.output();
    for (std::vector<MiniCurveDisplayCurve> const& set : curvesSent(id)) {
        EXPECT_EQ(set.size(), 2u);
    }

    // changed: an axis-name change alone sends nothing, a curve change sends the curves.
    ++id;
    create(id, afterCreation("curvechanged:2,curvechanged:3") + "/curves=3,2");
    ASSERT_TRUE(journalHas("mini_curve.changed main 3\n")) << readWholeFile(mJournalPath);
    ping();
    EXPECT_EQ(curvesSent(id).size(), 1u);
}

TEST_F(ClapHostExtensionsHostrigTest, scratchMemoryIsServedOnlyOnTheAudioThreadWithinItsLimit)
{
    struct Case {
        char const* size;
        char const* reserved;
        char const* access;
    };
    int32_t id = 1;
    for (Case const& c : {Case{"131072", "1", "memory"}, Case{"131073", "0", "null"}}) {
        SCOPED_TRACE(c.size);
        create(id, std::string("tonvik.test.effect/at.activate=reserve:") + c.size + "/at.process=scratch", 0);
        processOneBlock(id);
        EXPECT_EQ(journal("scratch_memory.reserve").back(),
                  std::string("scratch_memory.reserve main ") + c.size + " -> " + c.reserved);
        EXPECT_EQ(journal("scratch_memory.access").back(), std::string("scratch_memory.access audio ") + c.access);
        ++id;
    }

    // Off the audio thread access answers null, reported every time.
    create(id, afterCreation("scratch,scratch", "reserve:64,"), 0);
    ASSERT_TRUE(readUntil([&] { return notified("PluginMisbehavingNotification", id).size() >= 2; }))
        << mEngine.output();
    EXPECT_EQ(journal("scratch_memory.access"), (Lines{"scratch_memory.access audio memory",
                                                       "scratch_memory.access audio null", "scratch_memory.access main null",
                                                       "scratch_memory.access main null"}));
    for (std::string const& report : notified("PluginMisbehavingNotification", id)) {
        EXPECT_EQ(countOf(report, "Plugin called clap_host_scratch_memory.access() on the wrong thread"), 1u) << report;
    }
}
