// The ZamComp VST2 plug-in in real Hostrig processes on a private X server, driven by
// the test engine over the real pipes: its editor opened, hidden, shown and closed as
// the engine asks, read back through the X tools; a program file the test made loaded
// through the engine's preset request, which changes "Threshold", and its bank saved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugin/messages/replies/ParameterRelatedReply.h"
#include "support/EditorHostrigSupport.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"

using base::core::SmartPtr;
using base::core::testing::readWholeFile;
using base::core::testing::writeWholeFile;

namespace {

using EngineRequestType::LOAD_PRESET;
using EngineRequestType::SAVE_PRESET;
using EngineRequestType::COMPUTE_PARAMETER_TEXT;
using EngineRequestType::RESTORE_UNDO_STATE;
constexpr int32_t INSTANCE = 7;
// ZamComp's "Threshold" among its eight parameters.
constexpr int32_t THRESHOLD = 4;

// One line of the account scripts/demo-hostrig shows of the preset case.
void tell(std::string const& line)
{
    std::printf("  | %s\n", line.c_str());
    std::fflush(stdout);
}

bool zamAvailable()
{
    return sizeof(void*) == 4 && access("/usr/lib/vst/ZamComp-vst.so", R_OK) == 0;
}

class ZamVst2HostrigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zamAvailable()) {
            GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
        }
        ensureDisplay();
        ASSERT_TRUE(mEngine.launchHost()) << mEngine.output();
    }

    // ZamComp as instance INSTANCE; with an undo history in `undoFile` when one is named.
    void create(std::string const& undoFile = std::string())
    {
        CreateArguments arguments;
        arguments.undoFile = undoFile;
        arguments.requestId = ++mRequestId;
        arguments.instanceId = INSTANCE;
        arguments.apiType = 0;
        arguments.location = "/usr/lib/vst/ZamComp-vst.so";
        arguments.pluginId = "1514360144";
        arguments.sampleRate = 48000;
        arguments.maxBlockSize = 64;
        sendCreate(mEngine, arguments);
        std::optional<TestEngine::Response> created = replyTo(arguments.requestId);
        ASSERT_TRUE(created.has_value()) << mEngine.output();
        ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
    }

    void TearDown() override
    {
        if (!zamAvailable()) {
            return;
        }
        untilPinged(mEngine, RequestBatchBytes().request(EngineRequestType::DESTROY).int32(INSTANCE), ++mRequestId,
                    mMisbehaviour);
        mEngine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes(), false);
        EXPECT_EQ(mEngine.waitForExit(), 0) << mEngine.output();
        EXPECT_EQ(mMisbehaviour, "");
        EXPECT_EQ(mEngine.output().find("Plug-in misbehaving"), std::string::npos) << mEngine.output();
    }

    std::optional<TestEngine::Response> replyTo(int32_t requestId) { return ::replyTo(mEngine, requestId); }

    // Sends one preset request; the error message of its reply, "" for success.
    std::string preset(int32_t type, std::string const& path)
    {
        int32_t const requestId = ++mRequestId;
        mEngine.write(RequestBatchBytes().request(type).int32(requestId).int32(INSTANCE).string(path).bytes(), false);
        std::optional<TestEngine::Response> reply = replyTo(requestId);
        return !reply ? "(no reply)" : reply->success ? std::string() : reply->errorMessage;
    }

    // The plug-in's text of a parameter's current value, as the engine asks for it.
    std::string valueText(int32_t parameter)
    {
        int32_t const requestId = ++mRequestId;
        mEngine.expectReply(requestId, [](base::core::InputStream& in) {
            return SmartPtr<PluginHostReply>(new ComputeParameterTextFromNormalizedValueReply(INSTANCE, in));
        });
        mEngine.write(RequestBatchBytes()
                          .request(COMPUTE_PARAMETER_TEXT)
                          .int32(requestId)
                          .int32(INSTANCE)
                          .int32(parameter)
                          .float64(-1.0)
                          .bytes(),
                      false);
        std::optional<TestEngine::Response> reply = replyTo(requestId);
        if (!reply || !reply->success || !reply->reply) {
            return "(no text)";
        }
        return dynamic_cast<ComputeParameterTextFromNormalizedValueReply&>(*reply->reply).getText().getStdString();
    }

    // The printed notifications that come before the reply to a ping.
    PrintedNames pinged() { return untilPinged(mEngine, RequestBatchBytes(), ++mRequestId, mMisbehaviour); }

    // A copy of the program file at `from` with "Threshold" set apart from its value there.
    std::string withOtherThreshold(std::string const& from, std::string const& name)
    {
        std::string bytes = readWholeFile(from);
        EXPECT_EQ(bytes.size(), 88u);
        std::size_t const at = 56 + 4 * THRESHOLD;
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits = bits << 8 | static_cast<uint8_t>(bytes[at + i]);
        }
        float stored = 0.0f;
        std::memcpy(&stored, &bits, sizeof stored);
        float const wanted = stored > 0.5f ? 0.125f : 0.875f;
        std::memcpy(&bits, &wanted, sizeof bits);
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<char>(bits >> (24 - 8 * i));
        }
        std::string const made = mDirectory.file(name);
        writeWholeFile(made, bytes);
        return made;
    }

    TestEngine mEngine{1};
    int32_t mRequestId = 0;
    std::string mMisbehaviour;
    base::core::testing::TemporaryDirectory mDirectory;
};

TEST_F(ZamVst2HostrigTest, theEngineOpensHidesShowsAndClosesTheZamCompEditor)
{
    create();
    std::string const title = "ZamComp VST2 editor " + std::to_string(getpid());
    std::string const info = openEditorWindow(mEngine, INSTANCE, title, 1280, 800, ++mRequestId, mMisbehaviour);
    ASSERT_NE(info, "") << mEngine.output();
    // The plug-in's rect: the window takes its size, centred on the screen given (the
    // test server's own, which a window is kept inside).
    EXPECT_EQ(xwininfoField(info, "Width: "), 800) << info;
    EXPECT_EQ(xwininfoField(info, "Height: "), 107) << info;
    EXPECT_EQ(xwininfoField(info, "Absolute upper-left X: "), (1280 - 800) / 2) << info;
    EXPECT_EQ(xwininfoField(info, "Absolute upper-left Y: "), (800 - 107) / 2) << info;

    PrintedNames const hidden = untilPinged(mEngine, RequestBatchBytes().request(EngineRequestType::HIDE_GUI).int32(INSTANCE),
                                            ++mRequestId, mMisbehaviour);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(title).find("Map State: IsUnMapped") != std::string::npos; }))
        << windowNamed(title);
    PrintedNames const shown = untilPinged(mEngine, RequestBatchBytes().request(EngineRequestType::SHOW_GUI).int32(INSTANCE),
                                           ++mRequestId, mMisbehaviour);
    EXPECT_TRUE(waitUntil([&] { return isViewable(windowNamed(title)); })) << windowNamed(title);

    PrintedNames const closed = untilPinged(
        mEngine, RequestBatchBytes().request(EngineRequestType::CLOSE_GUI).int32(INSTANCE), ++mRequestId, mMisbehaviour);
    EXPECT_TRUE(hasPrinted(closed, std::to_string(INSTANCE) + ": PluginWindowClosedNotification()"))
        << testing::PrintToString(closed);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(title).empty(); }));
    EXPECT_TRUE(hidden.empty()) << testing::PrintToString(hidden);
    EXPECT_FALSE(hasPrinted(shown, "Closed")) << testing::PrintToString(shown);
}

TEST_F(ZamVst2HostrigTest, aProgramFileTheTestMadeChangesTheThresholdThroughThePresetRequest)
{
    create();
    // The plug-in's own program file, with "Threshold" set apart from what it holds now.
    std::string const saved = mDirectory.file("presets/saved.fxp");
    ASSERT_EQ(preset(SAVE_PRESET, saved), "");
    std::string const made = withOtherThreshold(saved, "made.fxp");

    std::string const before = valueText(THRESHOLD);
    tell("host " + std::to_string(mEngine.getHostPid()) + " made ZamComp-vst.so (id 1514360144); Threshold reads \"" +
         before + "\"");
    tell("the test saved its program as " + saved + " and wrote " + made + " (" +
         std::to_string(readWholeFile(made).size()) + " bytes) with another Threshold");
    std::string const loaded = preset(LOAD_PRESET, made);
    EXPECT_EQ(loaded, "");
    std::string const after = valueText(THRESHOLD);
    tell("LoadPresetRequest " + made + ": " + (loaded.empty() ? "loaded" : loaded) + "; Threshold now reads \"" +
         after + "\"");
    EXPECT_NE(after, before);
    EXPECT_NE(after, "(no text)");
    // And back again with the file it saved.
    EXPECT_EQ(preset(LOAD_PRESET, saved), "");
    EXPECT_EQ(valueText(THRESHOLD), before);

    std::string const bank = mDirectory.file("bank.fxb");
    EXPECT_EQ(preset(SAVE_PRESET, bank), "");
    EXPECT_EQ(readWholeFile(bank).size(), 244u);
    EXPECT_EQ(preset(LOAD_PRESET, mDirectory.file("missing.fxb")).rfind("Could not load preset", 0), 0u);
}

TEST_F(ZamVst2HostrigTest, aPresetLoadIsNoUndoableChangeAndUndoRestoresTheBankImage)
{
    create(mDirectory.file("zamcomp.history"));
    pinged();
    std::string const original = valueText(THRESHOLD);
    std::string const saved = mDirectory.file("saved.fxp");
    ASSERT_EQ(preset(SAVE_PRESET, saved), "");
    std::string const made = withOtherThreshold(saved, "made.fxp");

    // The load changes the plug-in without a state of the history.
    EXPECT_EQ(preset(LOAD_PRESET, made), "");
    PrintedNames const loaded = pinged();
    EXPECT_FALSE(hasPrinted(loaded, "PluginMadeUndoableChangeNotification")) << testing::PrintToString(loaded);
    std::string const changed = valueText(THRESHOLD);
    ASSERT_NE(changed, original);

    // Back to the first state: the plug-in reads the bank saved when the history began.
    int32_t const requestId = ++mRequestId;
    mEngine.write(
        RequestBatchBytes().request(RESTORE_UNDO_STATE).int32(requestId).int32(INSTANCE).int32(1).bytes(), false);
    std::optional<TestEngine::Response> restored = replyTo(requestId);
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->success) << restored->errorMessage << mEngine.output();
    EXPECT_EQ(valueText(THRESHOLD), original);
}

} // namespace
