/*
 * Runs the message dialog and the prompts built on it in child processes, with a shell script in
 * place of the message box program. The child gets the command, the script's exit code and its
 * console input from run(), and its body turns the chosen button value into an exit status. The
 * parent then checks that status, the arguments the script recorded and the text the child
 * printed. A command that cannot run or that answers with an unusable code leads to the console
 * prompt, which several tests reach on purpose.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/core/Assert.h"
#include "base/core/MessageDialog.h"
#include "support/ChildRun.h"
#include "support/StreamTestSupport.h"

using namespace base::core;
using base::core::testing::ChildResult;
using base::core::testing::runInChild;
using base::core::testing::TemporaryDirectory;

namespace {

// A stand-in message box: records its arguments, one per line, and answers
// with the exit code in DIALOG_EXIT.
class MessageDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = mTemporary.path();
        mScript = mDir + "/message-box";
        mArgs = mDir + "/args";
        // The quoted "$@" keeps an argument with spaces on one line, and ">" replaces the file, so
        // args() shows the latest run only. The stream is a temporary, so the script is complete
        // and closed before the next statement.
        std::ofstream(mScript) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" << mArgs << "\"\nexit ${DIALOG_EXIT:-1}\n";
        chmod(mScript.c_str(), 0755);
    }

    // Gives an empty string when the script has not run, since there is no file to read then.
    std::string args() const
    {
        std::ifstream file(mArgs);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Runs `body` in a child with the given command, exit code and console input.
    ChildResult run(std::string const& command, int exitCode, std::string const& input, std::function<int()> body)
    {
        // The environment and standard input are changed inside the child, so the test process
        // keeps its own.
        return runInChild([&] {
            setenv("MESSAGE_DIALOG_COMMAND", command.c_str(), 1);
            setenv("DIALOG_EXIT", std::to_string(exitCode).c_str(), 1);
            int fds[2];
            // All input is written before anyone reads, so it has to fit into the pipe's buffer.
            // Status 90 marks a failed setup, apart from the 0 and 10 the bodies return.
            if (pipe(fds) != 0 || write(fds[1], input.data(), input.size()) != ssize_t(input.size()))
                return 90;
            // With the write end closed, reading past the prepared input gives end of file instead
            // of waiting.
            close(fds[1]);
            dup2(fds[0], STDIN_FILENO);
            return body();
        });
    }

    // The values 10 and 20 differ from the button positions, so returning a position by mistake
    // would show. A null title leaves setTitle uncalled.
    static MessageDialog okCancel(char const* title)
    {
        MessageDialog dialog;
        if (title != nullptr)
            dialog.setTitle(String(title));
        dialog.setMessage(String("Proceed?"));
        dialog.addButton(String("Ok"), 10);
        dialog.addButton(String("Cancel"), 20);
        return dialog;
    }

    // Buttons B1 to B6 carry the values 100 to 600, and the default is given by value: 300 is B3.
    static MessageDialog sixButtons()
    {
        MessageDialog dialog;
        dialog.setMessage(String("Pick"));
        for (int i = 1; i <= 6; ++i)
            dialog.addButton(String(std::string("B") + std::to_string(i)), i * 100);
        dialog.setDefaultButton(300);
        return dialog;
    }

    TemporaryDirectory mTemporary;
    std::string mDir, mScript, mArgs;
};

} // namespace

TEST_F(MessageDialogTest, PassesTheDialogAsArgumentsAndMapsExitCodesToButtons)
{
    // Exit codes count buttons from 101, so 102 picks the second one, Cancel, whose value is 20.
    ChildResult const result = run(mScript, 102, "", [] {
        return showMessageDialog(okCancel("Attach debugger")) == 20 ? 0 : 10;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::string const seen = args();
    // The pid is the child's: compare around it.
    std::string const head = mScript + "\n-geometry\n400x300\n-title\nAttach debugger (pid = ";
    EXPECT_EQ(seen.substr(0, head.size()), head);
    EXPECT_EQ(seen.substr(seen.find(")\n")), ")\n-buttons\nOk,Cancel\nProceed?\n");
    EXPECT_EQ(seen.find("-default"), std::string::npos);
}

TEST_F(MessageDialogTest, NoTitleMeansNoTitleOptionAndTheDefaultIsNamed)
{
    ChildResult const result = run(mScript, 101, "", [] {
        MessageDialog dialog = okCancel(nullptr);
        // The default is set by value but passed to the command by label: 20 becomes "-default
        // Cancel". It does not override the answer, as code 101 still yields Ok.
        dialog.setDefaultButton(20);
        dialog.setSize(800, 400);
        return showMessageDialog(dialog) == 10 ? 0 : 10;
    });
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The pid is part of the title option, so without a title the whole argument list can be
    // compared.
    EXPECT_EQ(args(), mScript + "\n-geometry\n800x400\n-buttons\nOk,Cancel\n-default\nCancel\nProceed?\n");
}

TEST_F(MessageDialogTest, BadExitCodeFallsBackToTheConsole)
{
    // Two buttons make 101 and 102 the only valid codes; 100 and 103 sit just outside them. The
    // console then reads "2" and returns Cancel.
    for (int code : {0, 100, 103, 255}) {
        ChildResult const result = run(mScript, code, "2\n", [] {
            return showMessageDialog(okCancel("T")) == 20 ? 0 : 10;
        });
        EXPECT_EQ(result.exitStatus, 0) << code << result.out << result.err;
        EXPECT_NE(result.err.find(mScript + " returned a bad exit code"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("T\n\nProceed?\n    1: Ok\n    2: Cancel\n"), std::string::npos) << result.out;
    }
}

TEST_F(MessageDialogTest, EmptyCommandRunsGxmessageAndAMissingOneGoesToTheConsole)
{
    // The 0 is meant for the script, which does not run here. The "1" on the console picks Ok,
    // value 10.
    ChildResult const result = run("", 0, "1\n", [] { return showMessageDialog(okCancel(nullptr)) == 10 ? 0 : 10; });
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("gxmessage returned a bad exit code"), std::string::npos) << result.err;
}

TEST_F(MessageDialogTest, ConsoleRejectsBadAnswersAndTakesTheDefaultOnEmpty)
{
    // The answers 0 and 7 lie outside 1 to 6 and "x" is no number, so each leads to another
    // question. The empty line then takes the default, 300.
    ChildResult const result = run("/nonexistent/box", 0, "0\n7\nx\n\n", [] {
        return showMessageDialog(sixButtons()) == 300 ? 0 : 10;
    });
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::string const& out = result.out;
    auto const first = out.find("Please enter a valid choice");
    ASSERT_NE(first, std::string::npos) << out;
    // Searching from one past the first hit makes sure the message was printed twice.
    EXPECT_NE(out.find("Please enter a valid choice", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid choice: "), std::string::npos) << out;
    EXPECT_NE(out.find("    6: B6\n"), std::string::npos) << out;
}

TEST_F(MessageDialogTest, ConsoleWithOneButtonWaitsForEnterAndEndedInputDoesNotLoop)
{
    // A single button leaves nothing to choose, so an empty line is enough to return its value,
    // 42.
    ChildResult const single = run("/nonexistent/box", 0, "\n", [] {
        MessageDialog dialog;
        dialog.setMessage(String("Note"));
        dialog.addButton(String("Fine"), 42);
        return showMessageDialog(dialog) == 42 ? 0 : 10;
    });
    EXPECT_EQ(single.exitStatus, 0) << single.out;
    EXPECT_NE(single.out.find("Press enter to continue"), std::string::npos) << single.out;

    // After "x" the input has ended. Without a default the first button is returned, 10; the
    // second call starts with ended input and returns its default, 20.
    ChildResult const ended = run("/nonexistent/box", 0, "x\n", [] {
        MessageDialog dialog = okCancel(nullptr);
        int const first = showMessageDialog(dialog);
        dialog.setDefaultButton(20);
        int const withDefault = showMessageDialog(dialog);
        return first == 10 && withDefault == 20 ? 0 : 10;
    });
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitStatus, 0) << ended.out;
}

TEST_F(MessageDialogTest, AttachPromptWithNobodyAtTheConsoleCarriesOn)
{
    // No message box, no console input and no "launch-debugger" on the path: the
    // default answer (launch a debugger) cannot work, and asking again would never end.
    std::string const path = mDir;
    ChildResult const result = run("/nonexistent/box", 0, "", [&] {
        // The search path is reduced to the test's own directory, where SetUp puts only the
        // script. Returning at all is what this test checks.
        setenv("PATH", path.c_str(), 1);
        askUserToAttachDebugger();
        return 0;
    });
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
}

TEST_F(MessageDialogTest, AssertionPromptOffersSkipAlwaysOnlyWithAnIgnoreFlag)
{
    // Exit 106 is the sixth button: "Disable All" when "Skip Always" is there.
    ChildResult const result = run(mScript, 106, "", [] {
        bool ignore = false;
        bool const breakHere = askUserOnAssertion(String("x > 0"), String(), "void f()", "f.cpp", 3, &ignore);
        // Assertions are switched off in the child alone, so later tests in this process are not
        // affected.
        return !breakHere && !ARE_ASSERTIONS_ENABLED ? 0 : 10;
    });
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(args().find("-buttons\nSkip,Skip Always,Throw,Abort,Break,Disable All\n-default\nBreak\n"),
              std::string::npos)
        << args();

    // With a null flag "Skip Always" is gone and the later buttons move up one place, but 101 is
    // still Skip, which means no break.
    ChildResult const withoutIgnore = run(mScript, 101, "", [] {
        return askUserOnAssertion(String("x > 0"), String(), "void f()", "f.cpp", 3, nullptr) ? 10 : 0;
    });
    EXPECT_EQ(withoutIgnore.exitStatus, 0);
    EXPECT_NE(args().find("-buttons\nSkip,Throw,Abort,Break,Disable All\n"), std::string::npos) << args();
    EXPECT_NE(args().find("Assertion Failed (pid = "), std::string::npos) << args();
}
