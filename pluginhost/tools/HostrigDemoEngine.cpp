// Plays a tiny engine for scripts/demo-hostrig: starts a real Hostrig "host" process
// with the trace option over the real main pipes and shared audio memory, sends a few
// request batches, prints the replies it reads back, shuts the host down and prints
// the host's own output.
//   HostrigDemoEngine <path of Hostrig-X86-AVX2>
// Exits with 0 when the host answered as expected and ended with status 0.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/TestEngine.h"

namespace {

using namespace EngineRequestType;

// What each request id of the demo asked, to name its reply.
std::map<int32_t, std::string> const REQUEST_NAMES{
    {1, "PingRequest"}, {2, "CheckIsRespondingRequest"}, {3, "UnloadPluginRequest(instance -2)"}, {4, "PingRequest"}};

// Prints the next response batch; false when none came or a reply failed unexpectedly.
bool printReplies(TestEngine& engine, std::size_t expected)
{
    std::optional<TestEngine::Batch> batch = engine.nextBatch();
    if (!batch) {
        std::printf("<- no response batch came back\n");
        return false;
    }
    std::printf("<- response batch of %zu:\n", batch->size());
    for (TestEngine::Response const& response : *batch) {
        if (response.notification) {
            std::printf("     notification type %d for instance %d\n", response.typeId, response.instanceId);
            continue;
        }
        auto const name = REQUEST_NAMES.find(response.requestId);
        std::printf("     reply to request %d %s: %s\n", response.requestId,
                    name != REQUEST_NAMES.end() ? name->second.c_str() : "(unknown)",
                    response.success ? "ok, PluginHostVoidReply"
                                     : ("error, \"" + response.errorMessage + "\"").c_str());
    }
    return batch->size() == expected;
}

// The text of a log line after its "[time severity]" stamp.
std::string withoutStamp(std::string const& line)
{
    std::size_t const end = line.find("] ");
    return line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line;
}

// Prints the host's output indented, one line of each run of lines that differ only in
// their stamp (the thread pool logs one line per thread).
void printLogLines(std::string const& output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        if (end > start) {
            lines.push_back(output.substr(start, end - start));
        }
        start = end + 1;
    }
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t same = 1;
        while (i + same < lines.size() && withoutStamp(lines[i + same]) == withoutStamp(lines[i])) {
            ++same;
        }
        if (same > 1) {
            std::printf("  | %s   (%zu times)\n", lines[i].c_str(), same);
        } else {
            std::printf("  | %s\n", lines[i].c_str());
        }
        i += same;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <path of Hostrig-X86-AVX2>\n", argv[0]);
        return 2;
    }
    setenv("HOSTRIG_PROGRAM", argv[1], 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TestEngine engine;
    std::printf("Engine: created pipes \"%s\" and System V shared memory segment %s (1 audio thread)\n",
                engine.getConnectionName().c_str(), engine.getSharedMemoryName().c_str());
    if (!engine.launchHost("trace")) {
        std::printf("Engine: the host did not connect. Its output:\n%s", engine.output().c_str());
        return 1;
    }
    std::printf("Engine: started \"Hostrig-X86-AVX2 host engine-test %s 1 44100 256 dpi-aware %s trace\"; "
                "it connected\n",
                engine.getConnectionName().c_str(), engine.getSharedMemoryName().c_str());

    bool ok = true;
    std::printf("-> batch: PingRequest (request 1), CheckIsRespondingRequest (request 2)\n");
    engine.write(RequestBatchBytes().request(PING).int32(1).request(CHECK_IS_RESPONDING).int32(2).bytes(), false);
    ok = printReplies(engine, 2) && ok;

    std::printf("-> batch: SetIsComputerKeyboardNoteInputEnabledRequest(true), "
                "InvokeDebugActionPluginRequest(instance 5, \"enable-tracing\"),\n"
                "          UnloadPluginRequest (request 3, instance -2), PingRequest (request 4)\n");
    engine.write(RequestBatchBytes()
                     .request(KEYBOARD_NOTE_INPUT).byte(1)
                     .request(DEBUG_ACTION).int32(5).string("enable-tracing")
                     .request(UNLOAD).int32(3).int32(-2)
                     .request(PING).int32(4)
                     .bytes(),
                 false);
    ok = printReplies(engine, 2) && ok;

    std::printf("-> batch: ShutdownRequest\n");
    engine.write(RequestBatchBytes().request(SHUTDOWN).bytes(), false);
    int const status = engine.waitForExit();
    std::printf("Engine: host exited with status %d\n", status);
    std::printf("Host output (the trace option prints every batch; blank lines left out):\n");
    printLogLines(engine.output());
    return ok && status == 0 ? 0 : 1;
}
