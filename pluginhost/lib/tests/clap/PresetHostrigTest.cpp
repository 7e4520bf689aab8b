// Presets of CLAP plug-ins in a real Hostrig process, driven over the real pipes as the
// engine drives it: the test plug-in's state saved by one instance and loaded into
// another, the zam plug-ins (which have no state extension), and hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/EditorHostrigSupport.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"
#include "support/clap/JournalHostrigTest.h"
#include "support/clap/StateFileBytes.h"
#include "support/clap/ZamClapPlugins.h"

using base::core::SmartPtr;
using base::core::testing::readWholeFile;
using base::core::testing::writeWholeFile;

namespace {

using EngineRequestType::LOAD_PRESET;
using EngineRequestType::SAVE_PRESET;

class PresetHostrigTest : public JournalHostrigTest {
protected:
    void create(int32_t instanceId, std::string const& library, std::string const& pluginId)
    {
        CreateArguments arguments;
        arguments.requestId = ++mRequestId;
        arguments.instanceId = instanceId;
        arguments.location = library;
        arguments.pluginId = pluginId;
        sendCreate(mEngine, arguments);
        std::optional<TestEngine::Response> created = replyTo(arguments.requestId);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
    }

    // Sends one preset request; the error message of its reply, "" for success.
    std::string preset(int32_t type, int32_t instanceId, std::string const& path)
    {
        int32_t const requestId = ++mRequestId;
        mEngine.write(RequestBatchBytes().request(type).int32(requestId).int32(instanceId).string(path).bytes(), false);
        std::optional<TestEngine::Response> reply = replyTo(requestId);
        if (!reply) {
            return "(no reply)";
        }
        return reply->success ? std::string() : reply->errorMessage;
    }

    bool ping()
    {
        int32_t const requestId = ++mRequestId;
        mEngine.write(RequestBatchBytes().request(EngineRequestType::PING).int32(requestId).bytes(), false);
        std::optional<TestEngine::Response> reply = replyTo(requestId);
        return reply && reply->success;
    }

    std::optional<TestEngine::Response> replyTo(int32_t requestId) { return ::replyTo(mEngine, requestId); }
};

} // namespace

TEST_F(PresetHostrigTest, theTestPlugInsSavedStateLoadsIntoANewInstanceWithIdenticalBytes)
{
    std::string const id = "tonvik.test.effect/state=saved by one";
    create(1, mTestPlugin, id);
    std::string const saved = mDirectory.file("new/folders/one.clap-preset");
    EXPECT_EQ(preset(SAVE_PRESET, 1, saved), "");
    EXPECT_EQ(readWholeFile(saved), stateFileBytes(id, "saved by one"));

    // The second instance starts from other bytes, loaded before the first's preset.
    std::string const other = mDirectory.file("other.clap-preset");
    writeWholeFile(other, stateFileBytes(id, "something else"));
    create(2, mTestPlugin, id);
    EXPECT_EQ(preset(LOAD_PRESET, 2, other), "");
    EXPECT_EQ(preset(LOAD_PRESET, 2, saved), "");
    std::string const again = mDirectory.file("two.clap-preset");
    EXPECT_EQ(preset(SAVE_PRESET, 2, again), "");
    EXPECT_EQ(readWholeFile(again), readWholeFile(saved)) << "identical state bytes";
    EXPECT_NE(readWholeFile(mJournalPath).find("state.load main 12 saved by one\n"), std::string::npos)
        << readWholeFile(mJournalPath);
}

TEST_F(PresetHostrigTest, zamCompHasNoStateAndHostileFilesAreRefusedWhileTheHostAnswers)
{
    if (sizeof(void*) != 4 || zamClapLibraries().empty()) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    create(1, "/usr/lib/clap/ZamComp.clap", "com.zamaudio.ZamComp");

    // A save over an existing preset fails and leaves it as it was.
    std::string const existing = mDirectory.file("existing.clap-preset");
    writeWholeFile(existing, stateFileBytes("com.zamaudio.ZamComp", "earlier"));
    EXPECT_EQ(preset(SAVE_PRESET, 1, existing),
              "Could not save preset " + existing + ": Plug-in does not support saving its state");
    EXPECT_EQ(readWholeFile(existing), stateFileBytes("com.zamaudio.ZamComp", "earlier"));

    // Its own id loads (the rest is ignored), another plug-in's does not.
    EXPECT_EQ(preset(LOAD_PRESET, 1, existing), "");
    std::string const verb = mDirectory.file("verb.clap-preset");
    writeWholeFile(verb, stateFileBytes("com.zamaudio.ZamVerb", "x"));
    EXPECT_EQ(preset(LOAD_PRESET, 1, verb), "Could not load preset: plugin ID do not match");
    EXPECT_EQ(preset(LOAD_PRESET, 1, mDirectory.file("bank.fxb") + "\nkey"),
              "Could not load preset: missing clap_preset_load implementation");

    for (HostileStateFile const& hostile : makeHostileStateFiles(mDirectory.path())) {
        std::string const reply = preset(LOAD_PRESET, 1, hostile.path);
        std::string const expected = "Could not load preset: " + hostile.reason;
        EXPECT_EQ(hostile.reasonIsPrefix ? reply.substr(0, expected.size()) : reply, expected) << hostile.path;
    }
    EXPECT_TRUE(ping());
}
