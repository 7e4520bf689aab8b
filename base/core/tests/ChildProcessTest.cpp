/*
 * Starts real programs through ChildProcess and checks what a caller can observe: the environment,
 * the redirected output, the wait status, the log text and the child's fate when its owner goes
 * away. A test sets redirect paths before launch and reads an output file after waitForExit has
 * returned, so the child has finished writing. The log goes to descriptor 1, so launches are
 * wrapped in captureFd where its text matters. The last test puts a process in between, so that a
 * child can lose its parent.
 */
#include "base/core/ChildProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/core/Environment.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::captureFd;
using base::core::testing::readWholeFile;
using base::core::testing::TemporaryDirectory;
using base::core::testing::runInChild;

namespace {

class ChildProcessTest : public ::testing::Test {
protected:
    // Declared before mDirectory, whose initializer calls path() on it; members are initialized in
    // declaration order.
    TemporaryDirectory mTemporary;
    std::string mDirectory = mTemporary.path();
};

} // namespace

TEST_F(ChildProcessTest, ChildSeesExactlyTheGivenEnvironment)
{
    // Nothing here creates the env subdirectory, so the test also needs the redirect to create it.
    std::string output = mDirectory + "/env/out.txt";
    Environment environment;
    environment.set("A", "1");
    environment.set("B", "2");
    SmartPtr<ChildProcess> child(new ChildProcess);
    child->setStdoutRedirectPath(output.c_str());
    // "env" is found on the search path of this process.
    child->launch({"env"}, &environment);
    int32_t status = child->waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A variable inherited from this process would add a line and fail the comparison.
    EXPECT_EQ(readWholeFile(output), "A=1\nB=2\n");
}

TEST_F(ChildProcessTest, EqualRedirectPathsShareOneFileInANewDirectory)
{
    std::string output = mDirectory + "/a/b/both.txt";
    SmartPtr<ChildProcess> child(new ChildProcess);
    child->setStdoutRedirectPath(output.c_str());
    child->setStderrRedirectPath(output.c_str());
    // The wait stays inside the capture, so text the child writes to descriptor 1 before its
    // redirect takes effect is collected too.
    std::string logText = captureFd(1, [&] {
        child->launch({"/bin/sh", "-c", "echo out; echo err >&2"}, nullptr);
        EXPECT_EQ(child->waitForExit(), 0);
    });
    // Two separate opens would each write from offset 0 and overwrite each other.
    EXPECT_EQ(readWholeFile(output), "out\nerr\n");
    EXPECT_NE(logText.find("About to start the following process: /bin/sh -c echo out; echo err >&2"), std::string::npos) << logText;
    EXPECT_NE(logText.find("Redirecting stdout to " + output), std::string::npos) << logText;
    EXPECT_NE(logText.find("Redirecting stderr to " + output), std::string::npos) << logText;
    EXPECT_NE(logText.find("stdout successfully redirected"), std::string::npos) << logText;
    EXPECT_NE(logText.find("stderr successfully redirected"), std::string::npos) << logText;
}

TEST_F(ChildProcessTest, FailuresBeforeExecEndTheChildWithTheirStatus)
{
    // A regular file cannot have entries below it, so opening file/below/out.txt must fail.
    std::system(("mkdir -p " + mDirectory + " && touch " + mDirectory + "/file").c_str());
    struct Case {
        std::string program;
        std::string redirect;
        int exitCode;
        std::string logged;
    };
    // A program that is not found ends the child with 255. A redirect file that cannot be opened
    // ends it with 1; the program true would have exited with 0, so the 1 shows that it did not
    // run.
    Case cases[] = {
        {"no-such-program-anywhere", "", 255, " exited with error code: 255"},
        {"true", mDirectory + "/file/below/out.txt", 1, "Could not open stdout redirect file " + mDirectory + "/file/below/out.txt: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.program);
        SmartPtr<ChildProcess> child(new ChildProcess);
        child->setStdoutRedirectPath(c.redirect.c_str());
        int32_t pid = -1;
        int32_t status = -1;
        std::string logText = captureFd(1, [&] {
            child->launch({c.program.c_str()}, nullptr);
            // Read between launch and waitForExit, because the number is gone once the child is
            // collected.
            pid = child->getProcessId();
            status = child->waitForExit();
        });
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_NE(logText.find(c.logged), std::string::npos) << logText;
        EXPECT_NE(logText.find("Child process with PID " + std::to_string(pid) + " exited with error code: " + std::to_string(c.exitCode)), std::string::npos) << logText;
        // Collected once; later calls answer from the stored status.
        EXPECT_EQ(child->getProcessId(), -1);
        EXPECT_EQ(child->waitForExit(), status);
    }
}

TEST_F(ChildProcessTest, DestroyingTheObjectKillsAndCollectsTheChild)
{
    pid_t pid = -1;
    std::string logText = captureFd(1, [&] {
        SmartPtr<ChildProcess> child(new ChildProcess);
        child->launch({"sleep", "100"}, nullptr);
        pid = child->getProcessId();
    });
    // waitpid gives 0 and -1 a wider meaning than one process, so the check below needs a real
    // PID.
    ASSERT_GT(pid, 0);
    // Collected: no zombie is left behind, and a signal ending is not an error code.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(logText.find("exited with error code"), std::string::npos) << logText;
}

TEST_F(ChildProcessTest, ChildIsHungUpWhenItsParentDies)
{
    // The subreaper setting belongs to the whole process, so the scenario runs in a child. Results
    // 2 to 5 tell which step went wrong.
    int result = runInChild([] {
        // Orphans come back to this process instead of going to init.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int channel[2];
        if (pipe(channel) != 0) {
            return 2;
        }
        pid_t parent = fork();
        if (parent == 0) {
            SmartPtr<ChildProcess> child(new ChildProcess);
            child->launch({"sleep", "100"}, nullptr);
            int32_t pid = child->getProcessId();
            write(channel[1], &pid, sizeof(pid));
            // Dies without killing or waiting for its child.
            _exit(0);
        }
        int32_t grandchild = -1;
        if (read(channel[0], &grandchild, sizeof(grandchild)) != sizeof(grandchild)) {
            return 3;
        }
        // Once the parent is collected, its orphan has been handed to this process; before that,
        // waitpid on the grandchild would fail because it is not yet a child of the caller.
        waitpid(parent, nullptr, 0);
        int status = 0;
        if (waitpid(grandchild, &status, 0) != grandchild) {
            return 4;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP ? 0 : 5;
    }, 30.0).exitStatus;
    EXPECT_EQ(result, 0);
}
