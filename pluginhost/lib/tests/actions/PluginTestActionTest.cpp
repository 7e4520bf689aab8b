#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/core/StdStringOutputStream.h"
#include "plugin/actions/PluginTests.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"

using base::core::String;
using base::core::testing::readWholeFile;

namespace {

std::string summaryOf(TestResults const& results)
{
    std::string text;
    base::core::StdStringOutputStream out(&text);
    writeTestSummary(results, out);
    out.flush();
    return text;
}

TEST(PluginTestSummary, OnePassedFailedAndMisbehavingMatchesTheGoldenFile)
{
    TestResults results;
    results.passed.push_back(PluginTestEntry{String("/p/P.clap"), String("p.id"), nullptr});
    addPluginError(results.failed, PluginTestEntry{String("/f/F.clap"), String("f.id"), nullptr}, String("the error"));
    addPluginError(results.misbehaving, PluginTestEntry{String("/m/M.so"), String(), nullptr}, String("the reason"));
    EXPECT_EQ(summaryOf(results), readWholeFile(TESTACTION_DATA_DIR "/summary.golden"));
}

TEST(PluginTestSummary, NoPluginsGiveZeroCounts)
{
    EXPECT_EQ(summaryOf(TestResults()), "Passed plugins:\n\n\n\nPassed : 0 Failed: 0 Misbehaving: 0\n");
}

TEST(PluginTestSummary, RecordsArePerPathAndIdAndCountOnce)
{
    TestResults results;
    PluginTestEntry const library{String("/a.clap"), String(), nullptr};
    PluginTestEntry const plugin{String("/a.clap"), String("x"), nullptr};
    addPluginError(results.failed, library, String("load"));
    addPluginError(results.failed, plugin, String("one"));
    addPluginError(results.failed, plugin, String("two"));
    ASSERT_EQ(results.failed.size(), 2u);
    EXPECT_EQ(results.failed[1]->errors, (std::vector<String>{String("one"), String("two")}));
    std::string const text = summaryOf(results);
    EXPECT_NE(text.find("/a.clap::\n        load\n/a.clap:x:\n        one\n        two\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Passed : 0 Failed: 2 Misbehaving: 0\n"), std::string::npos);
    EXPECT_EQ(text.find("Misbehaving plugins:"), std::string::npos);
}

// The test actions as a user runs them: the real program, its child hosts, a private
// X server, the results file in the directory the program was started in.
class PluginTestAction : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        char pattern[] = "/tmp/hostrig-testaction-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDirectory = pattern;
        mkdir((mDirectory + "/run").c_str(), 0755);
        mkdir((mDirectory + "/plugins").c_str(), 0755);
    }

    void TearDown() override { runProcess({"/bin/rm", "-rf", mDirectory}); }

    ProcessResult run(std::string const& action, std::string const& path)
    {
        char const* program = getenv("HOSTRIG_PROGRAM");
        std::remove((mDirectory + "/run/test-results.txt").c_str());
        return runProcess({"/bin/sh", "-c", "cd '" + mDirectory + "/run' && exec \"$0\" \"$1\" \"$2\"",
                           program != nullptr ? program : "", action, path});
    }

    std::string results() { return readWholeFile(mDirectory + "/run/test-results.txt"); }

    void writeFile(std::string const& name, std::string const& text)
    {
        std::ofstream(mDirectory + "/plugins/" + name) << text;
    }

    // Broken files, ignored files, a link loop, a library whose entry fails and a good
    // library of three plug-ins.
    void makeMixedFolder()
    {
        writeFile("broken.clap", "junk\n");
        writeFile("broken.so", "junk\n");
        writeFile(".hidden.clap", "junk\n");
        writeFile("notes.txt", "x\n");
        std::string const plugins = mDirectory + "/plugins";
        mkdir((plugins + "/sub").c_str(), 0755);
        ASSERT_EQ(symlink("..", (plugins + "/sub/loop").c_str()), 0);
        ASSERT_EQ(
            symlink((testBinaryDirectory() + "/TestClapListedPassing.clap").c_str(), (plugins + "/Good.clap").c_str()), 0);
        ASSERT_EQ(symlink((testBinaryDirectory() + "/TestClapEntryFails.clap").c_str(),
                          (plugins + "/sub/EntryFails.clap").c_str()),
                  0);
    }

    static std::string tailFrom(std::string const& text, std::string const& start)
    {
        std::size_t const at = text.rfind(start);
        return at == std::string::npos ? std::string() : text.substr(at);
    }

    std::string mDirectory;
};

// No zam CLAP plug-in keeps a state (clap.state): the host refuses to save one, and
// that error fails each of them at the preset step, in child hosts and in process.
TEST_F(PluginTestAction, ZamClapFolderFailsAtThePresetStep)
{
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    for (char const* action : {"test", "test-local"}) {
        SCOPED_TRACE(action);
        ProcessResult const result = run(action, "/usr/lib/clap");
        EXPECT_EQ(result.status, 17) << result.err;
        std::string const summary = results();
        std::string const counts = "\n\nPassed : 0 Failed: 17 Misbehaving: 0\n";
        ASSERT_GT(summary.size(), counts.size());
        EXPECT_EQ(summary.substr(summary.size() - counts.size()), counts);
        std::string const refusal =
            "Could not save preset " + mDirectory + "/run/test-preset.clap-preset: Plug-in does not support saving its state";
        EXPECT_NE(summary.find("/usr/lib/clap/ZamComp.clap:com.zamaudio.ZamComp:\n        " + refusal + "\n"),
                  std::string::npos)
            << summary;
        EXPECT_EQ(countOf(result.err, "Could not test plug-in: " + refusal + "\n"), 17u) << result.err;
        EXPECT_EQ(result.out.find(" passed!"), std::string::npos);
        // The file holds the summary the run printed last.
        std::string const printed = tailFrom(result.out, "Passed plugins:\n");
        EXPECT_EQ(printed.substr(0, summary.size()), summary);
        if (std::string(action) == "test") {
            EXPECT_NE(result.out.find("\n\n\n" + std::string(68, '-') + "\n\nTesting plugin /usr/lib/clap/"),
                      std::string::npos);
            EXPECT_NE(
                result.out.find("Got reply of type 25CreatePluginInstanceReply\nSuccessfully created plug-in instance\n"),
                std::string::npos);
            // Every zam editor was shown (its timer running on the child host's loop)
            // without a misbehaviour.
            EXPECT_EQ(countOf(result.out, "Plugin GUI is open\n"), 17u) << result.out;
            EXPECT_EQ(result.out.find("Plug-in misbehaving"), std::string::npos) << result.out;
        }
    }
}

TEST_F(PluginTestAction, BrokenFilesAreFailedRecordsAndSetTheExitStatus)
{
    makeMixedFolder();
    for (char const* action : {"test", "test-local"}) {
        SCOPED_TRACE(action);
        ProcessResult const result = run(action, mDirectory + "/plugins");
        EXPECT_EQ(result.status, 3) << result.err;
        std::string const summary = results();
        std::string const plugins = mDirectory + "/plugins/";
        EXPECT_NE(summary.find("    " + plugins + "Good.clap:tonvik.test.noop/state=x\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find(plugins + "broken.clap::\n        Failed to load CLAP plug-in "), std::string::npos);
        EXPECT_NE(summary.find(plugins + "broken.so::\n"), std::string::npos);
        EXPECT_NE(summary.find(plugins + "sub/EntryFails.clap::\n"), std::string::npos);
        EXPECT_EQ(summary.find("hidden"), std::string::npos);
        EXPECT_EQ(summary.find("loop"), std::string::npos);
        EXPECT_NE(summary.find("\n\nPassed : 3 Failed: 3 Misbehaving: 0\n"), std::string::npos);
    }
}

// Each listed plug-in gets its own child: the crashing one ends only its own, after
// the others were tested; a failed save, a save refused for want of a state and a
// refused creation fail their plug-in; a misbehaviour report is collected.
TEST_F(PluginTestAction, FaultyPluginsFailOneByOneInChildHosts)
{
    std::string const library = testBinaryDirectory() + "/TestClapListedCrash.clap";
    ProcessResult const result = run("test", library);
    EXPECT_EQ(result.status, 4) << result.err;
    std::string const summary = results();
    EXPECT_NE(summary.find("    " + library + ":tonvik.test.noop/state=x\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find(library + ":tonvik.test.noop:\n        Could not save preset " + mDirectory +
                           "/run/test-preset.clap-preset: Plug-in does not support saving its state\n"),
              std::string::npos);
    EXPECT_NE(summary.find(library + ":tonvik.test.noop/fail=create:\n        Could not create plugin instance: "),
              std::string::npos);
    EXPECT_NE(summary.find(library + ":tonvik.test.noop/state=x/savefails:\n        Could not save preset "),
              std::string::npos);
    EXPECT_NE(summary.find(library + ":tonvik.test.noop/state=x/at.process=crash:\n        Plugin host died: "),
              std::string::npos);
    EXPECT_NE(summary.find("Misbehaving plugins:\n\n" + library + ":tonvik.test.noop/state=x/at.activate=latency:5:\n"),
              std::string::npos);
    EXPECT_NE(summary.find("Passed : 2 Failed: 4 Misbehaving: 1\n"), std::string::npos);
    EXPECT_NE(result.err.find("Remote plugin process died : "), std::string::npos) << result.err;
}

// In the shared in-process host a plug-in that failed after its creation must not
// stay: every created instance is destroyed.
TEST_F(PluginTestAction, LocalRunDestroysTheInstancesOfFailedPlugins)
{
    std::string const journal = mDirectory + "/journal";
    char const* program = getenv("HOSTRIG_PROGRAM");
    ProcessResult const result =
        runProcess({"/bin/sh", "-c", "cd '" + mDirectory + "/run' && exec \"$0\" test-local \"$1\"",
                    program != nullptr ? program : "", testBinaryDirectory() + "/TestClapListedFaults.clap"},
                   {"TONVIK_TEST_CLAP_JOURNAL=" + journal});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(results().find("Passed : 2 Failed: 3 Misbehaving: 1\n"), std::string::npos) << results();
    std::string const calls = readWholeFile(journal);
    auto count = [&calls](std::string const& what) {
        int n = 0;
        for (std::size_t at = calls.find(what); at != std::string::npos; at = calls.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("create_plugin main "), 4) << calls;
    EXPECT_EQ(count("destroy main"), 4) << calls;
}

TEST_F(PluginTestAction, FailureCountIsClampedToTheLargestExitStatus)
{
    for (int i = 0; i < 256; ++i) {
        writeFile("broken" + std::to_string(i) + ".clap", "junk\n");
    }
    ProcessResult const result = run("test", mDirectory + "/plugins");
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(results().find("Passed : 0 Failed: 256 Misbehaving: 0\n"), std::string::npos);
}

// A process's parent, state and start time from /proc; false once it is gone.
bool readProcessStat(pid_t pid, pid_t& parent, char& state, unsigned long long& startTime)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return false;
    }
    // The name may hold spaces and parentheses: the fields start after the last ')'.
    std::size_t const close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string skipped;
    fields >> state >> parent;
    for (int field = 5; field < 22; ++field) { // up to the start time, field 22
        fields >> skipped;
    }
    fields >> startTime;
    return !fields.fail();
}

// The running (not yet exited) children of a process, by id with their start times.
std::map<pid_t, unsigned long long> runningChildrenOf(pid_t pid)
{
    std::map<pid_t, unsigned long long> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long const id = std::strtol(entry->d_name, &end, 10);
        pid_t parent = 0;
        char state = 0;
        unsigned long long startTime = 0;
        if (*end == '\0' && id > 0 && readProcessStat(static_cast<pid_t>(id), parent, state, startTime) &&
            parent == pid && state != 'Z') {
            children[static_cast<pid_t>(id)] = startTime;
        }
    }
    closedir(proc);
    return children;
}

// A run of the program's test action watched through /proc.
struct WatchedRun {
    int status = -1;                          // the wait status; -1 when it did not run
    std::map<pid_t, unsigned long long> seen; // every child host seen, with its start time
    std::size_t mostAtOnce = 0;               // the most child hosts running at once
};

// Runs "Hostrig test <folder>" in `runDirectory`, its output to `outputPath`, and watches
// its child hosts until it ends.
WatchedRun runWatchingChildren(std::string const& runDirectory, std::string const& folder,
                               std::string const& outputPath)
{
    WatchedRun run;
    char const* program = getenv("HOSTRIG_PROGRAM");
    if (program == nullptr) {
        ADD_FAILURE() << "HOSTRIG_PROGRAM is not set";
        return run;
    }
    pid_t const pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    if (pid == 0) {
        int const file = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || chdir(runDirectory.c_str()) != 0) {
            _exit(127);
        }
        dup2(file, 1);
        dup2(file, 2);
        execl(program, program, "test", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    while (waitpid(pid, &run.status, WNOHANG) == 0) {
        std::map<pid_t, unsigned long long> const children = runningChildrenOf(pid);
        run.mostAtOnce = std::max(run.mostAtOnce, children.size());
        run.seen.insert(children.begin(), children.end());
        usleep(1000);
    }
    return run;
}

// A leftover is the same process still running: same id, same start time.
void expectNoChildOutlived(WatchedRun const& run)
{
    EXPECT_GE(run.seen.size(), 1u) << "no child host was seen";
    for (auto const& [child, startTime] : run.seen) {
        pid_t parent = 0;
        char state = 0;
        unsigned long long now = 0;
        bool const alive = readProcessStat(child, parent, state, now) && state != 'Z' && now == startTime;
        EXPECT_FALSE(alive) << "child host " << child << " outlived the run";
    }
}

// The test action runs its plug-ins one after the other, each in a child host of its
// own: watched through /proc for the whole run, the program never has two children at
// once, and none of them outlives it.
TEST_F(PluginTestAction, ChildHostsRunOneAtATimeAndNoneOutlivesTheRun)
{
    for (char const* name : {"First.clap", "Second.clap"}) {
        ASSERT_EQ(symlink((testBinaryDirectory() + "/TestClapListedPassing.clap").c_str(),
                          (mDirectory + "/plugins/" + name).c_str()),
                  0);
    }
    WatchedRun const run = runWatchingChildren(mDirectory + "/run", mDirectory + "/plugins", "/dev/null");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_NE(results().find(" Failed: 0 Misbehaving: 0\n"), std::string::npos) << results();
    EXPECT_EQ(run.mostAtOnce, 1u);
    expectNoChildOutlived(run);
}

// The milestone of VST2 hosting: each VST2 plug-in of the zam and DPF packages passes
// the test action in a child host, and no child host outlives the run. The folder
// links just those, so that plug-ins a user installed beside them change nothing.
TEST_F(PluginTestAction, InstalledVst2FolderPassesAndLeavesNoChild)
{
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
    }
    static char const* const kNames[] = {
        "3BandEQ-vst.so",       "3BandSplitter-vst.so", "AmplitudeImposer-vst.so", "CycleShifter-vst.so",
        "Kars-vst.so",          "MVerb-vst.so",         "MaBitcrush-vst.so",       "MaFreeverb-vst.so",
        "MaGigaverb-vst.so",    "MaPitchshift-vst.so",  "Nekobi-vst.so",           "PingPongPan-vst.so",
        "ProM.vst",             "SoulForce-vst.so",     "ZaMaximX2-vst.so",        "ZaMultiComp-vst.so",
        "ZaMultiCompX2-vst.so", "ZamAutoSat-vst.so",    "ZamComp-vst.so",          "ZamCompX2-vst.so",
        "ZamDelay-vst.so",      "ZamDynamicEQ-vst.so",  "ZamEQ2-vst.so",           "ZamGEQ31-vst.so",
        "ZamGate-vst.so",       "ZamGateX2-vst.so",     "ZamGrains-vst.so",        "ZamHeadX2-vst.so",
        "ZamPhono-vst.so",      "ZamTube-vst.so",       "ZamVerb-vst.so",          "glBars-vst.so",
    };
    static_assert(std::size(kNames) == 32);
    for (char const* name : kNames) {
        std::string const installed = std::string("/usr/lib/vst/") + name;
        ASSERT_EQ(access(installed.c_str(), F_OK), 0) << installed << " is not installed";
        ASSERT_EQ(symlink(installed.c_str(), (mDirectory + "/plugins/" + name).c_str()), 0);
    }
    std::string const output = mDirectory + "/out.txt";
    WatchedRun const run = runWatchingChildren(mDirectory + "/run", mDirectory + "/plugins", output);
    std::string const printed = readWholeFile(output);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << printed;
    EXPECT_NE(printed.find("Passed : 32 Failed: 0"), std::string::npos) << printed;
    std::string const counts = "\n\nPassed : 32 Failed: 0 Misbehaving: 0\n";
    std::string const summary = results();
    ASSERT_GT(summary.size(), counts.size());
    EXPECT_EQ(summary.substr(summary.size() - counts.size()), counts);
    expectNoChildOutlived(run);
}

// Waits until the file holds `text` `count` times, woken by every change in its
// directory; false when that has not come within a bound far above any run's need.
bool waitForFileText(std::string const& path, std::string const& text, std::size_t count)
{
    int const changes = inotify_init1(IN_CLOEXEC);
    if (changes < 0 || inotify_add_watch(changes, path.substr(0, path.rfind('/')).c_str(), IN_MODIFY | IN_CREATE) < 0) {
        ADD_FAILURE() << "inotify failed";
        return false;
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool found = false;
    while (!(found = countOf(readWholeFile(path), text) >= count)) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{changes, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char events[4096];
        ssize_t const drained = read(changes, events, sizeof(events));
        (void)drained;
    }
    close(changes);
    return found;
}

// A plug-in that hangs in a host call fails as hung once its limit has passed (they
// are shortened here), its child host is killed and reaped, and the run goes on with
// the next plug-in: one hangs while it is created, one as processing starts, one in a
// process block.
TEST_F(PluginTestAction, HungPluginsFailAndTheRunGoesOn)
{
    std::string const library = testBinaryDirectory() + "/TestClapListedHangs.clap";
    std::string const output = mDirectory + "/out.txt";
    // For the program only: the other tests of this process keep the real limits.
    setenv("HOSTRIG_TEST_PROCESS_LIMIT", "3", 1);
    setenv("HOSTRIG_TEST_REQUEST_LIMIT", "5", 1);
    WatchedRun const run = runWatchingChildren(mDirectory + "/run", library, output);
    unsetenv("HOSTRIG_TEST_PROCESS_LIMIT");
    unsetenv("HOSTRIG_TEST_REQUEST_LIMIT");
    std::string const printed = readWholeFile(output);
    ASSERT_TRUE(WIFEXITED(run.status)) << printed;
    EXPECT_EQ(WEXITSTATUS(run.status), 3) << printed;
    std::string const summary = results();
    EXPECT_NE(summary.find("    " + library + ":tonvik.test.noop/state=x\n    " + library +
                           ":tonvik.test.effect/state=x\n"),
              std::string::npos)
        << summary;
    std::string const hung = ":tonvik.test.noop/state=x/at.";
    EXPECT_NE(summary.find(library + hung + "init=hang:\n        Plug-in did not answer within 5 seconds\n" + library +
                           hung + "start=hang:\n        Plug-in did not answer within 5 seconds\n" + library + hung +
                           "process=hang:\n        Plug-in did not answer within 3 seconds\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\n\nPassed : 2 Failed: 3 Misbehaving: 0\n"), std::string::npos);
    EXPECT_EQ(countOf(printed, "Remote plugin process died : Plug-in did not answer within "), 3u) << printed;
    EXPECT_EQ(run.mostAtOnce, 1u);
    expectNoChildOutlived(run);
}

// A shutdown signal ends the run at once with the summary of what was tested: the
// plug-in under test (hung here, with no limit near) fails as interrupted, the rest
// is not tested.
TEST_F(PluginTestAction, ShutdownSignalEndsTheRunWithTheSummarySoFar)
{
    std::string const library = testBinaryDirectory() + "/TestClapListedHangs.clap";
    char const* program = getenv("HOSTRIG_PROGRAM");
    ASSERT_NE(program, nullptr);
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        std::string const journal = mDirectory + "/journal-" + std::to_string(number);
        std::remove((mDirectory + "/run/test-results.txt").c_str());
        std::thread signaller;
        base::core::testing::ChildResult const result = base::core::testing::runInChild(
            [&]() -> int {
                if (chdir((mDirectory + "/run").c_str()) != 0) {
                    return 127;
                }
                setenv("TONVIK_TEST_CLAP_JOURNAL", journal.c_str(), 1);
                execOrExit({program, "test", library});
            },
            120.0,
            [&](int pid) {
                signaller = std::thread([&journal, pid, number] {
                    EXPECT_TRUE(waitForFileText(journal, "\nhang ", 1)) << "the plug-in did not hang";
                    kill(pid, number);
                });
            });
        signaller.join();
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        std::string const summary = results();
        EXPECT_EQ(tailFrom(result.out, "Passed plugins:\n").substr(0, summary.size()), summary);
        EXPECT_NE(summary.find("    " + library + ":tonvik.test.noop/state=x\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find(library + ":tonvik.test.noop/state=x/at.init=hang:\n        Test interrupted\n"),
                  std::string::npos)
            << summary;
        EXPECT_NE(summary.find("\n\nPassed : 1 Failed: 1 Misbehaving: 0\n"), std::string::npos);
        EXPECT_EQ(countOf(result.out, "Testing plugin "), 2u);
        EXPECT_NE(result.err.find("Could not test plug-in: Test interrupted\n"), std::string::npos) << result.err;
    }
}

// A plug-in that closes every descriptor of the process it is created in: in process
// the main loop loses its own and the run ends with one error line, the summary and a
// failure status; in a child host only that child ends, and the run goes on.
TEST_F(PluginTestAction, PluginClosingTheHostsDescriptorsEndsTheLoopOnce)
{
    std::string const library = testBinaryDirectory() + "/TestClapListedClosesDescriptors.clap";
    std::string const closer = library + ":tonvik.test.noop/state=x/at.init=closefds:\n        ";
    for (char const* action : {"test-local", "test"}) {
        SCOPED_TRACE(action);
        ProcessResult const result = run(action, library);
        std::string const printed = result.out + result.err;
        EXPECT_EQ(result.status, 1) << printed.substr(0, 10000);
        std::string const summary = results();
        if (std::string(action) == "test-local") {
            EXPECT_EQ(countOf(printed, "epoll_wait"), 1u) << printed.substr(0, 10000);
            EXPECT_NE(result.err.find("Error running plug-in host: The epoll file descriptor was closed elsewhere: "
                                      "epoll_wait: "),
                      std::string::npos)
                << result.err;
            EXPECT_NE(summary.find(closer + "Test interrupted\n"), std::string::npos) << summary;
            EXPECT_NE(summary.find("\n\nPassed : 0 Failed: 1 Misbehaving: 0\n"), std::string::npos);
        } else {
            EXPECT_LE(countOf(printed, "epoll_wait"), 1u) << printed.substr(0, 10000);
            EXPECT_NE(summary.find(closer + "Plugin host died: "), std::string::npos) << summary;
            EXPECT_NE(summary.find("\n\nPassed : 1 Failed: 1 Misbehaving: 0\n"), std::string::npos);
        }
    }
}

TEST_F(PluginTestAction, EmptyFolderRunsAndSucceeds)
{
    ProcessResult const result = run("test-local", mDirectory + "/plugins");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(results(), "Passed plugins:\n\n\n\nPassed : 0 Failed: 0 Misbehaving: 0\n");
}

} // namespace
