// A real Hostrig "host" process driven by the test engine over the real named pipes
// and shared memory: batches in, response batches out, and the ways the process ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TestEngine.h"
#include "base/core/IOException.h"
#include "support/TestSupport.h"

namespace {

using namespace EngineRequestType;

using Response = TestEngine::Response;

// A complete batch of one request, the simplest way to see whether the host still reads and
// answers.
std::vector<uint8_t> ping(int32_t requestId)
{
    return RequestBatchBytes().request(PING).int32(requestId).bytes();
}

// The position of each text in the output, in order; fails at the first missing one.
void expectInOrder(std::string const& output, std::vector<std::string> const& lines)
{
    // Each search starts behind the previous match, so a text listed twice must also occur twice
    // in the output.
    std::size_t at = 0;
    for (std::string const& line : lines) {
        std::size_t const found = output.find(line, at);
        // This ASSERT leaves only the helper; the calling test goes on after the failure is
        // recorded.
        ASSERT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order in:\n" << output;
        at = found + line.size();
    }
}

// Every test launches a host process of its own, and the display is made ready before any of them
// starts.
class EngineConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { ensureDisplay(); }

    // Waits for the next batch and checks that it holds exactly these replies.
    void expectReplies(TestEngine& engine, std::vector<Response> const& expected)
    {
        std::optional<TestEngine::Batch> batch = engine.nextBatch();
        // Guards the dereferences below. As in any helper, a fatal failure returns from here and
        // not from the test.
        ASSERT_TRUE(batch.has_value()) << engine.output();
        // The sizes must agree before the loop, which indexes the batch by the number of expected
        // replies.
        ASSERT_EQ(batch->size(), expected.size()) << engine.output();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // A notification in the batch counts as a failure. Only the id, the success flag and
            // the message are compared besides; the remaining Response fields are not looked at.
            EXPECT_FALSE((*batch)[i].notification);
            EXPECT_EQ((*batch)[i].requestId, expected[i].requestId) << "reply " << i;
            EXPECT_EQ((*batch)[i].success, expected[i].success) << "reply " << i;
            EXPECT_EQ((*batch)[i].errorMessage, expected[i].errorMessage) << "reply " << i;
        }
    }

    // The values follow the order of Response's fields: no notification, the id, success, no
    // message, and fillers for the fields expectReplies ignores.
    static Response ok(int32_t requestId) { return Response{false, requestId, true, "", 0, 0, {}, {}, {}}; }
    static Response error(int32_t requestId, std::string message)
    {
        return Response{false, requestId, false, std::move(message), 0, 0, {}, {}, {}};
    }
};

} // namespace

TEST_F(EngineConnectionTest, pingsAreAnsweredBatchByBatchAndShutdownEndsWithZero)
{
    TestEngine engine;
    ASSERT_TRUE(engine.launchHost()) << engine.output();

    // One batch of two requests runs as one action: both replies in one batch.
    engine.write(RequestBatchBytes().request(PING).int32(7).request(CHECK_IS_RESPONDING).int32(8).bytes());
    expectReplies(engine, {ok(7), ok(8)});
    engine.write(ping(9), false);
    expectReplies(engine, {ok(9)});
    // A batch of no requests is read and answers nothing.
    engine.write(RequestBatchBytes().bytes());
    // A keyboard note carries no request id and gets no reply, so the batch is answered with the
    // ping's reply alone. Had the empty batch before it been answered, that response would arrive
    // first and fail the size check.
    engine.write(RequestBatchBytes().request(KEYBOARD_NOTE_INPUT).byte(1).request(PING).int32(10).bytes());
    expectReplies(engine, {ok(10)});

    engine.write(RequestBatchBytes().request(SHUTDOWN).bytes());
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    std::string const output = engine.output();
    // Read after the process has exited. The order shows that the reader thread finishes before
    // the audio threads are shut down.
    expectInOrder(output, {"PluginHost: Shutting down...", "PluginHost: Shutting down request reader thread",
                           "PluginHost: Request reader thread finished", "PluginHost: Shutting down audio threads",
                           "PluginHost: Exiting due to shutdown", "PluginHost: exiting with code 0"});
    // An empty result could also mean that the wait ran out, so isClosed() then checks that the
    // pipe really ended.
    EXPECT_FALSE(engine.nextBatch(std::chrono::seconds(5)).has_value()) << "nothing after the shutdown";
    EXPECT_TRUE(engine.isClosed());
}

TEST_F(EngineConnectionTest, theTraceOptionPrintsEveryBatchInTheMessagesPrintedForm)
{
    TestEngine engine;
    ASSERT_TRUE(engine.launchHost("trace")) << engine.output();
    engine.write(RequestBatchBytes()
                     .request(DEBUG_ACTION)
                     .int32(5)
                     .string("enable-tracing")
                     .request(UNLOAD)
                     .int32(3)
                     .int32(-2)
                     .request(PING)
                     .int32(4)
                     .bytes());
    // Three requests give two replies, because the debug action has no request id. The failed
    // unload does not stop the ping after it in the same batch.
    expectReplies(engine, {error(3, "Invalid plugin instance id: -2"), ok(4)});
    // The replies come through the pipe and the trace through the host's output, so having the
    // replies does not prove that the trace has been collected yet.
    ASSERT_TRUE(engine.waitForOutput("PluginHost: Sending 2 responses:")) << engine.output();
    std::string const output = engine.output();
    // Instance ids are printed in decimal and as 32-bit hexadecimal, so -2 appears as 0xFFFFFFFE.
    EXPECT_NE(output.find("PluginHost: Received 3 requests:\n"
                          "    InvokeDebugActionPluginRequest(pluginInstanceId: 5 0x00000005, debugActionName: "
                          "\"enable-tracing\")\n"
                          "    UnloadPluginRequest(pluginInstanceId: -2 0xFFFFFFFE)\n"
                          "    PingRequest()\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("PluginHost: Sending 2 responses:\n"
                          "    PluginHostErroyReply(errorMessage: \"Invalid plugin instance id: -2\") to request "
                          "UnloadPluginRequest(pluginInstanceId: -2 0xFFFFFFFE)\n"
                          "    PluginHostVoidReply() to request PingRequest()\n"),
              std::string::npos)
        << output;
}

TEST_F(EngineConnectionTest, requestsForMissingInstancesAreLoggedAndDropped)
{
    TestEngine engine;
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    // An id that could name an instance: logged, no reply even where one is expected.
    // An id that never can (negative, or beyond what the registry can hold): refused
    // with an error reply where one is expected, logged otherwise.
    engine.write(RequestBatchBytes()
                     .request(DEBUG_ACTION).int32(12).string("simulate-crash")
                     .request(UNLOAD).int32(5).int32(12)
                     .request(DESTROY).int32(-1)
                     .request(UNLOAD).int32(6).int32(2147483647)
                     .request(UNLOAD).int32(7).int32(-7)
                     .request(PING).int32(8)
                     .bytes());
    // Request 5 is absent because 12 could be a real instance id: it is logged without a reply.
    // The replies that do come keep the order of their requests.
    expectReplies(engine, {error(6, "Invalid plugin instance id: 2147483647"), error(7, "Invalid plugin instance id: -7"),
                           ok(8)});
    std::string const output = engine.output();
    // Id 12 is listed twice, once for the debug action and once for the unload; expectInOrder
    // needs a separate line for each.
    expectInOrder(output, {"No plugin instance found with id 12", "No plugin instance found with id 12",
                           "No plugin instance found with id -1", "No plugin instance found with id 2147483647",
                           "No plugin instance found with id -7"});
    // A second batch shows that the refused requests have not ended the host or put its reader out
    // of step.
    engine.write(ping(9));
    expectReplies(engine, {ok(9)});
}

TEST_F(EngineConnectionTest, theEngineClosingItsPipeEndsTheHostWithOne)
{
    TestEngine engine;
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    engine.write(ping(1));
    expectReplies(engine, {ok(1)});
    // The ping has been answered by now, so the pipe ends between two batches and not inside one.
    engine.closePipe();
    EXPECT_EQ(engine.waitForExit(), 1) << engine.output();
    std::string const output = engine.output();
    // Only the fixed start of the message is checked. Losing the engine ends with code 1, while a
    // requested shutdown ends with 0.
    EXPECT_NE(output.find("PluginHost: Client died: Error reading requests: "), std::string::npos) << output;
    EXPECT_NE(output.find("] PluginHost: exiting with code 1"), std::string::npos) << output;
}

TEST_F(EngineConnectionTest, aBatchAndAStringAtTheirBoundsAreRead)
{
    TestEngine engine;
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    RequestBatchBytes longest;
    // 65536 characters is the longest text accepted. The ping behind it is answered only if the
    // reader consumed exactly the text and no byte more or less.
    longest.request(DEBUG_ACTION).int32(5).string(std::string(65536, 'x')).request(PING).int32(1);
    engine.write(longest.bytes(), false);
    expectReplies(engine, {ok(1)});

    RequestBatchBytes full;
    std::vector<Response> replies;
    // 65536 requests is the largest batch accepted; the malformed cases below use 65537 for the
    // first refused count. Counting the ids up from 1 lets expectReplies check the order of all
    // replies.
    for (int32_t id = 1; id <= 65536; ++id) {
        full.request(PING).int32(id);
        replies.push_back(ok(id));
    }
    engine.write(full.bytes(), false);
    expectReplies(engine, replies);
}

TEST_F(EngineConnectionTest, malformedBatchesEndTheHostWithOneAndAnswerNothing)
{
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
        bool engineCloses; // the batch is cut short, so the engine's end goes
        // Must match the host's message directly after the fixed text "Error reading requests: ".
        std::string reason;
    };
    // In a text's length the top bit marks two-byte characters, so 65537 of them are refused as
    // 131074 bytes. The truncated batch announces two requests and holds one; the truncated
    // request ends after two of the four bytes of its instance id. Several cases put a valid ping
    // first, so that a host which ran requests while still reading would give itself away by a
    // reply.
    std::vector<Case> const cases{
        {"type 0", RequestBatchBytes().request(PING).int32(1).request(0).bytes(), false, "Unknown request type 0"},
        {"negative type", RequestBatchBytes().request(-3).bytes(), false, "Unknown request type -3"},
        {"type 49", RequestBatchBytes().request(PING).int32(1).request(49).bytes(), false, "Unknown request type 49"},
        {"a menu item of kind 4", RequestBatchBytes().request(25).int32(1).int32(1).int32(4).bytes(), false,
         "Unknown context menu item info kind"},
        {"a bad bool", RequestBatchBytes().request(KEYBOARD_NOTE_INPUT).byte(2).bytes(), false,
         "Unexpected value for bool"},
        {"a negative count", RequestBatchBytes().count(-1).bytes(), false, "Invalid request count -1"},
        {"a count of 2^31-1 followed by pings", RequestBatchBytes().request(PING).int32(1).count(2147483647).bytes(),
         false, "Invalid request count 2147483647"},
        {"a count one above the bound", RequestBatchBytes().request(PING).int32(1).count(65537).bytes(), false,
         "Invalid request count 65537"},
        // Only the header: the count alone must be refused, before any byte of text.
        {"a string of 2^28 characters", RequestBatchBytes().request(DEBUG_ACTION).int32(5).int32(1 << 28).bytes(), false,
         "Refusing a text of 268435456 bytes; at most 65536 are accepted"},
        {"a wide string one above the bound",
         RequestBatchBytes().request(DEBUG_ACTION).int32(5).int32(static_cast<int32_t>(0x80000000u | 65537)).bytes(),
         false, "Refusing a text of 131074 bytes; at most 65536 are accepted"},
        {"a truncated batch", RequestBatchBytes().request(PING).int32(1).count(2).bytes(), true, "End of stream"},
        {"a truncated request", RequestBatchBytes().request(UNLOAD).int32(1).int16(4).bytes(), true, "End of stream"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its host, so every one needs a new process.
        TestEngine engine;
        ASSERT_TRUE(engine.launchHost()) << engine.output();
        engine.write(c.bytes);
        // With the pipe left open the host would keep waiting for the missing bytes and never
        // exit.
        if (c.engineCloses) {
            engine.closePipe(); // the host still reads what the pipe holds, then the end
        }
        EXPECT_EQ(engine.waitForExit(), 1) << engine.output();
        std::string const output = engine.output();
        EXPECT_NE(output.find("PluginHost: Client died: Error reading requests: " + c.reason), std::string::npos)
            << output;
        EXPECT_NE(output.find("] PluginHost: exiting with code 1"), std::string::npos) << output;
        // Nothing of a batch that could not be read whole has run.
        if (!c.engineCloses) {
            EXPECT_FALSE(engine.nextBatch(std::chrono::seconds(2)).has_value());
        }
    }
}

TEST_F(EngineConnectionTest, anAllocationFailureWhileReadingABatchEndsTheHostWithOne)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator does not take an address-space limit";
#endif
    TestEngine engine;
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    engine.write(ping(1));
    // The reply shows that the host is up and reading, so the size measured next includes what it
    // needed to start.
    expectReplies(engine, {ok(1)});

    // Room for a few more megabytes only, then texts of the largest allowed length
    // until they do not fit: each one is held until its batch has been read whole.
    std::ifstream status("/proc/" + std::to_string(engine.getHostPid()) + "/status");
    unsigned long sizeKiB = 0;
    for (std::string line; std::getline(status, line);) {
        // A search backwards from position 0 can match only at the start of the line.
        if (line.rfind("VmSize:", 0) == 0) {
            // Drops the seven characters of "VmSize:"; stoul skips the blanks that follow and
            // stops before the unit.
            sizeKiB = std::stoul(line.substr(7));
        }
    }
    // Zero means that no VmSize line was found, and a limit based on it would be far below what
    // the host already uses.
    ASSERT_GT(sizeKiB, 0u);
    // The limit is in bytes and the size in KiB. A host of 100000 KiB gets (100000 + 8192) * 1024
    // = 110788608 bytes, which is 8 MiB more than it has now.
    rlimit const limit{(sizeKiB + 8 * 1024) * 1024, (sizeKiB + 8 * 1024) * 1024};
    // prlimit changes the host process only, so the test itself can still allocate its large
    // batch.
    ASSERT_EQ(prlimit(engine.getHostPid(), RLIMIT_AS, &limit, nullptr), 0);

    RequestBatchBytes texts;
    // 400 texts of 64 KiB make 25 MiB, well above the 8 MiB left. Both the count and each length
    // stay within the accepted bounds, so memory is the only thing that can stop the batch.
    for (int i = 0; i < 400; ++i) {
        texts.request(DEBUG_ACTION).int32(5).string(std::string(65536, 'x'));
    }
    // Without this, writing to a pipe whose reader has gone would kill the test process. Ignored,
    // the signal leaves a failed write, which arrives as the IOException caught below.
    signal(SIGPIPE, SIG_IGN); // the host may be gone before the batch is written
    try {
        engine.write(texts.bytes(), false);
    } catch (base::core::IOException const&) {
        // The host stopped reading half-way.
    }
    // An exit code of 1 together with the message shows that the host handled the failed
    // allocation and ended in its ordinary way.
    EXPECT_EQ(engine.waitForExit(), 1) << engine.output();
    std::string const output = engine.output();
    EXPECT_NE(output.find("PluginHost: Client died: Error reading requests: Not enough memory for the request batch"),
              std::string::npos)
        << output;
}
