// The client of a child host over the real pipes: a host of the tests' own
// (hostrig_fake_host, which scripts answers and faults) and a real Hostrig child.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/SmartPtr.h"
#include "plugin/client/RemotePluginHostProxy.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "support/ClientTestSupport.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;

namespace {

// Writes a host's death into the same event log as the reply handlers, so one list holds both
// kinds of event in order.
class RecordingManager : public RemotePluginHostProxyManager {
public:
    explicit RecordingManager(ClientEventLog& log) : mLog(log) {}
    void onPluginHostDied(RemotePluginHostProxy&, base::core::String const& reason) override
    {
        mLog.add("died: " + reason.getStdString());
    }

private:
    ClientEventLog& mLog;
};

// Built next to the test binary.
std::string fakeHostPath()
{
    return testBinaryDirectory() + "/hostrig_fake_host";
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// Waits until the condition holds; false when it did not within 30 s.
bool waitUntil(std::function<bool()> const& condition)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the clock, so one that already holds returns at once. It is
    // called about every 5 ms and must bear repetition.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RemotePluginHostProxyTest : public ::testing::Test {
protected:
    // Everything a child depends on is prepared before launch: the shared memory whose name goes
    // into its arguments, and the log path it inherits through the environment.
    void SetUp() override
    {
        PluginAudioThreadContextManager::initServer(2);
        char path[] = "/tmp/hostrig-fake-host-XXXXXX";
        // mkstemp fills in the X characters in place, which is why path is a writable array. Only
        // the file's name is needed, so the descriptor is closed at once.
        int const fd = mkstemp(path);
        close(fd);
        mLogPath = path;
        setenv("FAKE_HOST_LOG", path, 1);
        mManager = new RecordingManager(mLog);
    }
    // Tests hold their proxies in locals, which are gone by now, so no child still needs the log
    // or the shared memory.
    void TearDown() override
    {
        unsetenv("FAKE_HOST_LOG");
        unlink(mLogPath.c_str());
        PluginAudioThreadContextManager::shutdown();
    }

    // The scenario, 44100, 256 and the flag all reappear in the child's argument line, the flag as
    // "dpi-aware" or "not-dpi-aware".
    SmartPtr<RemotePluginHostProxy> launch(std::string const& scenario, bool dpiAware = true)
    {
        return RemotePluginHostProxy::create(nullptr, mManager.get(), base::core::String(fakeHostPath().c_str()),
                                             base::core::String(scenario.c_str()), 44100, 256, dpiAware);
    }
    // The program path comes from HOSTRIG_PROGRAM, which has to be set, and a display is ensured
    // before the child starts.
    SmartPtr<RemotePluginHostProxy> launchHostrig()
    {
        ensureDisplay();
        return RemotePluginHostProxy::create(nullptr, mManager.get(), getenv("HOSTRIG_PROGRAM"), "PluginTest", 44100,
                                             256, true);
    }
    // The fake host's log lines.
    std::vector<std::string> hostLog()
    {
        std::vector<std::string> lines;
        std::string const text = base::core::testing::readWholeFile(mLogPath);
        std::size_t start = 0;
        // Only lines ended by a newline count. For "a\nb" the result is just "a", so a line still
        // being written is not mistaken for a complete one.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // Drops the argument and environment lines, leaving one line for each batch the host received.
    std::vector<std::string> batches()
    {
        std::vector<std::string> result;
        for (std::string const& line : hostLog()) {
            if (line.rfind("batch:", 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }
    // The name becomes the prefix of the logged event, as in "ping: reply PluginHostVoidReply".
    RecordingReplyHandler* handler(std::string const& name) { return new RecordingReplyHandler(mLog, name); }

    // Declared before mManager, which keeps a reference to it: members are destroyed in reverse
    // order, so the log outlives the fixture's hold on the manager.
    ClientEventLog mLog;
    SmartPtr<RecordingManager> mManager;
    std::string mLogPath;
};

char const* const KEYS = "SetIsComputerKeyboardNoteInputEnabledRequest";

} // namespace

TEST_F(RemotePluginHostProxyTest, theChildGetsNineArgumentsAndTheHostLibraryPath)
{
    // Set only around the first launch, so the second child shows the behaviour without it.
    setenv("HOSTRIG_LIBRARY_PATH", "/opt/hostrig-libraries", 1);
    SmartPtr<RemotePluginHostProxy> first = launch("serve");
    unsetenv("HOSTRIG_LIBRARY_PATH");
    std::string const id = first->getConnectionId().getStdString();
    EXPECT_GT(first->getProcessId(), 0);
    // Released before the second launch, so that its shutdown line comes ahead of the second
    // child's lines in the shared log.
    first = nullptr; // the last reference shuts the child down
    SmartPtr<RemotePluginHostProxy> second = launch("serve", false);
    std::string const pid = std::to_string(getpid());
    // The id is the process id, a dash and a counter. With "4711-3" the number is 3 and the second
    // proxy must get "4711-4". The counter is read and not assumed, since earlier tests in the
    // process may have raised it.
    ASSERT_EQ(id.rfind(pid + "-", 0), 0u) << id;
    int const number = std::stoi(id.substr(pid.size() + 1));
    EXPECT_EQ(second->getConnectionId().getStdString(), pid + "-" + std::to_string(number + 1));
    second = nullptr;

    std::string const memory = PluginAudioThreadContextManager::getInstance()->getSharedMemory()->getName().getStdString();
    std::string const program = fakeHostPath();
    std::vector<std::string> const lines = hostLog();
    // The program path counts as the first of the nine arguments and the shared memory name is the
    // last.
    std::vector<std::string> const expected{
        "arguments: " + program + " host serve " + id + " 2 44100 256 dpi-aware " + memory,
        "LD_LIBRARY_PATH=/opt/hostrig-libraries",
        "batch: ShutdownRequest",
        "arguments: " + program + " host serve " + pid + "-" + std::to_string(number + 1) +
            " 2 44100 256 not-dpi-aware " + memory,
    };
    // Guards the indexing below: four expected lines, the library path line at index 4 and one
    // more from the second child.
    ASSERT_GE(lines.size(), 6u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]);
    }
    // Without the variable the child inherits the environment as it is.
    char const* inherited = getenv("LD_LIBRARY_PATH");
    // "(unset)" is the text the fake host logs when the variable does not exist.
    EXPECT_EQ(lines[4], std::string("LD_LIBRARY_PATH=") + (inherited != nullptr ? inherited : "(unset)"));
}

TEST_F(RemotePluginHostProxyTest, requestIdsCountFromOneAndDeferredRequestsShareTheFlushingBatch)
{
    bool pinged = false;
    int32_t exitCode = -1;
    // Assertions stay outside: gtest reports on the captured output.
    std::string const output = captureFd(1, [&] {
        // The proxy lives inside the captured block, so its shutdown messages land in output.
        SmartPtr<RemotePluginHostProxy> proxy = launch("serve");
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->setIsComputerKeyboardNoteInputEnabled(false);
        // The ping sends at once and takes the two deferred requests along in front of it. Only
        // requests with a reply handler show an id, so this is #1 and the check below is #2.
        proxy->ping(handler("ping"));
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->miniCurveDisplayIsObserved(1, true);
        proxy->checkIsResponding(handler("check"));
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->setIsComputerKeyboardNoteInputEnabled(false);
        // Waits for the answer before the shutdown and keeps the result for a check after the
        // capture.
        pinged = mLog.waitForEvent("ping: reply PluginHostVoidReply");
        proxy->shutdown();
        // A second shutdown waits for the exit again but sends nothing, so there are two waiting
        // messages and a single ShutdownRequest batch.
        proxy->shutdown();
        exitCode = proxy->getExitCode();
    });
    EXPECT_TRUE(pinged);
    EXPECT_EQ(exitCode, 0);
    // The liveness check is deferred like most requests; the shutdown sends what was
    // deferred first, so the child still ends with 0.
    std::string const keys = KEYS;
    EXPECT_EQ(batches(), (std::vector<std::string>{"batch: " + keys + " " + keys + " PingRequest#1",
                                                   "batch: " + keys + " MiniCurveDisplayIsObservedRequest "
                                                       "CheckIsRespondingRequest#2 " + keys + " " + keys,
                                                   "batch: ShutdownRequest"}));
    EXPECT_TRUE(contains(output, "Sending a shutdown request to the plugin host")) << output;
    std::size_t const waiting = output.find("Waiting for plugin host process to exit");
    ASSERT_NE(waiting, std::string::npos) << output;
    // Searching from one past the first hit finds only a second occurrence.
    EXPECT_NE(output.find("Waiting for plugin host process to exit", waiting + 1), std::string::npos) << output;
    EXPECT_TRUE(contains(output, "Plugin host process exited with code: 0")) << output;
}
