/*
 * Asks the user to pick one of several buttons and returns the id of the one chosen.
 * showMessageDialog runs an external dialog program and falls back to numbered choices on the
 * console when that program fails or returns an unusable exit code. The assertion prompt and the
 * debugger prompt are built on it, and a static object registers the former as the interactive
 * assertion handler. Button labels and ids are parallel lists, so an index found in one is used in
 * the other.
 */
#include "base/core/MessageDialog.h"

#include <cstdlib>
#include <string>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/NumberFormatException.h"
#include "base/core/OutputStream.h"
#include "base/core/ProcessException.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"

namespace base::core {

namespace {

String decimal(long long value)
{
    StringBuilder text;
    text.append(value);
    return text.toString();
}

// One line of standard input; `ended` when the input is exhausted and the
// line is empty.
String readConsoleLine(bool& ended)
{
    InputStream* in = getIn();
    std::string bytes;
    ended = false;
    for (;;) {
        std::uint8_t byte;
        if (in->readBytes(&byte, 1) == 0) {
            // A last line without a newline still counts as an answer: for "2" and then end of
            // input this returns "2" with ended false, and the end is reported by the next call.
            ended = bytes.empty();
            break;
        }
        if (byte == '\n')
            break;
        bytes.push_back(char(byte));
    }
    // Input with CRLF line ends gives the same answer as input with LF; without this, "2\r" would
    // reach the number parser.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    return String(bytes);
}

// Set when the last dialog was answered for want of input rather than by a person.
thread_local bool sAnsweredWithoutInput = false;

// The default button's id wins, then the first button's, then 0 for a dialog without buttons.
int32_t answerWithoutInput(MessageDialog const& dialog)
{
    sAnsweredWithoutInput = true;
    if (dialog.mHasDefaultButton)
        return dialog.mDefaultButtonId;
    return dialog.mButtonIds.empty() ? 0 : dialog.mButtonIds.front();
}

int32_t askOnConsole(MessageDialog const& dialog)
{
    OutputStream* out = getOut();
    if (!dialog.mTitle.isEmpty()) {
        out->writeString(dialog.mTitle);
        out->writeString("\n\n");
    }
    out->writeLine(dialog.mMessage);
    bool ended = false;
    // With one button or none there is nothing to choose, so the line read is ignored, and so is
    // the end of input.
    if (dialog.mButtonLabels.size() < 2) {
        out->writeLine(String("Press enter to continue"));
        out->flush();
        readConsoleLine(ended);
        return dialog.mButtonIds.empty() ? 0 : dialog.mButtonIds.front();
    }
    for (;;) {
        for (std::size_t i = 0; i < dialog.mButtonLabels.size(); ++i) {
            StringBuilder line("    ");
            line.append(int(i + 1)).append(": ").append(dialog.mButtonLabels[i]);
            out->writeLine(line.toString());
        }
        out->flush();
        String const answer = readConsoleLine(ended);
        if (ended)
            return answerWithoutInput(dialog);
        if (answer.isEmpty() && dialog.mHasDefaultButton)
            return dialog.mDefaultButtonId;
        try {
            int32_t const choice = answer.asInt32(10);
            // Choices are shown from 1 while ids are stored from index 0: entering 2 picks
            // mButtonIds[1]. The lower bound is tested first, so a negative number is never
            // converted to a huge unsigned one.
            if (choice >= 1 && std::size_t(choice) <= dialog.mButtonLabels.size())
                return dialog.mButtonIds[std::size_t(choice - 1)];
            out->writeLine(String("Please enter a valid choice"));
        } catch (NumberFormatException const& exception) {
            StringBuilder line("Invalid choice: ");
            line.append(exception.getMessage());
            out->writeLine(line.toString());
        }
    }
}

} // namespace

int32_t showMessageDialog(MessageDialog const& dialog)
{
    timingHasBeenAffectedByDebugging();
    // Cleared on every call, so the flag describes the latest dialog on this thread and not an
    // earlier one.
    sAnsweredWithoutInput = false;
    bool found = false;
    // An unset or empty variable selects gxmessage; a replacement has to accept the same options
    // and exit codes.
    String command = getEnvVar(String("MESSAGE_DIALOG_COMMAND"), &found);
    if (!found || command.isEmpty())
        command = String("gxmessage");

    std::vector<String> arguments;
    arguments.push_back(command);
    arguments.push_back(String("-geometry"));
    StringBuilder geometry;
    geometry.append(dialog.mWidth).append("x").append(dialog.mHeight);
    arguments.push_back(geometry.toString());
    if (!dialog.mTitle.isEmpty()) {
        StringBuilder title(dialog.mTitle);
        title.append(" (pid = ").append(getProcessId()).append(")");
        arguments.push_back(String("-title"));
        arguments.push_back(title.toString());
    }
    // Commas separate the labels, so a label must not contain one: it would be read as two buttons
    // and shift the exit codes after it.
    StringBuilder buttons;
    for (std::size_t i = 0; i < dialog.mButtonLabels.size(); ++i) {
        if (i > 0)
            buttons.append(",");
        buttons.append(dialog.mButtonLabels[i]);
    }
    arguments.push_back(String("-buttons"));
    arguments.push_back(buttons.toString());
    if (dialog.mHasDefaultButton && !dialog.mButtonLabels.empty()) {
        // The option takes a label, not an id. The first label stands when no id matches, and the
        // first match wins among duplicate ids.
        String label = dialog.mButtonLabels.front();
        for (std::size_t i = 0; i < dialog.mButtonIds.size(); ++i) {
            if (dialog.mButtonIds[i] == dialog.mDefaultButtonId) {
                label = dialog.mButtonLabels[i];
                break;
            }
        }
        arguments.push_back(String("-default"));
        arguments.push_back(label);
    }
    arguments.push_back(dialog.mMessage);

    try {
        int32_t const code = execAndWait(arguments);
        // The program is given no exit codes of its own, so button i ends it with 101 + i: 103
        // selects mButtonIds[2]. Other codes lead to the console prompt.
        if (code >= 101 && std::size_t(code - 101) < dialog.mButtonIds.size())
            return dialog.mButtonIds[std::size_t(code - 101)];
        StringBuilder line(command);
        line.append(" returned a bad exit code");
        getError()->writeLine(line.toString());
    } catch (Exception const& exception) {
        // Failure to run the program is survivable and leads to the console; other exceptions are
        // rethrown with their original type.
        if (dynamic_cast<ProcessException const*>(&exception) == nullptr &&
            dynamic_cast<IOException const*>(&exception) == nullptr)
            throw;
        StringBuilder line("Error invoking ");
        line.append(command).append(": ").append(exception.getMessage());
        getError()->writeLine(line.toString());
    }
    return askOnConsole(dialog);
}

// The result is true after the debugger prompt (Break or an unknown id) and false when the program
// is simply to go on. Throw leaves by an exception that carries the full assertion text.
bool askUserOnAssertion(String const& condition, String const& message, char const* function, char const* file,
                        int line, bool* ignore)
{
    timingHasBeenAffectedByDebugging();
    String const text = getAssertionErrorMessage(condition, message, function, file, line);
    MessageDialog dialog;
    dialog.setTitle(String("Assertion Failed"));
    dialog.setMessage(text);
    dialog.setSize(800, 400);
    // Ids are fixed rather than positional, because Skip Always is left out when there is no flag
    // to set: then the second button is Throw, still with id 2.
    dialog.addButton(String("Skip"), 0);
    if (ignore != nullptr)
        dialog.addButton(String("Skip Always"), 1);
    dialog.addButton(String("Throw"), 2);
    dialog.addButton(String("Abort"), 3);
    dialog.addButton(String("Break"), 4);
    dialog.addButton(String("Disable All"), 5);
    dialog.setDefaultButton(4);

    switch (showMessageDialog(dialog)) {
    case 0:
        return false;
    case 1:
        if (ignore != nullptr)
            *ignore = true;
        return false;
    case 2:
        throw AssertionFailedException(text);
    case 3:
        base::core::abort(message, file, line);
    case 4:
        askUserToAttachDebugger();
        return true;
    case 5:
        ARE_ASSERTIONS_ENABLED = false;
        return false;
    default:
        getError()->writeLine(String("Unknown option chosen"));
        askUserToAttachDebugger();
        return true;
    }
}

// Repeats until isDebuggerAttached() holds or the user continues or aborts. A return therefore
// does not prove that a debugger is there.
void askUserToAttachDebugger()
{
    timingHasBeenAffectedByDebugging();
    while (!isDebuggerAttached()) {
        MessageDialog dialog;
        dialog.setTitle(String("Attach debugger"));
        StringBuilder text("You can now attach a debugger to process ");
        text.append(getProcessId())
            .append(":\n\nClick Break if you have manually attached a debugger to this process\n\nClick Launch "
                    "Debugger to launch a debugger and connect to this process.\n\nNote: Launch Debugger requires "
                    "that a script 'launch-debugger' be present on your path and accepts the pid as first argument.");
        dialog.setMessage(text.toString());
        dialog.addButton(String("Abort"), 0);
        dialog.addButton(String("Break"), 1);
        dialog.addButton(String("Launch Debugger"), 2);
        dialog.addButton(String("Continue"), 3);
        dialog.setDefaultButton(2);

        int32_t const choice = showMessageDialog(dialog);
        switch (choice) {
        case 0:
            std::abort();
        case 1:
            setDebuggerAttached(true);
            break;
        case 2: {
            try {
                exec({String("launch-debugger"), decimal(getProcessId())});
            } catch (ProcessException const& exception) {
                StringBuilder line("Error launching debugger");
                line.append(exception.getMessage());
                getError()->writeLine(line.toString());
                // With nobody at the console the default answer would launch the
                // debugger again forever: carry on instead.
                if (sAnsweredWithoutInput)
                    return;
                continue;
            }
            MessageDialog waiting;
            waiting.setTitle(String("Waiting for debugger to connect"));
            waiting.setMessage(String("Click ok once the debugger has attached itself"));
            waiting.addButton(String("Ok"), 0);
            waiting.addButton(String("Cancel"), 1);
            // Ok has id 0 and counts as attached on the user's word; Cancel stores false, and the
            // loop condition decides whether to ask again.
            setDebuggerAttached(showMessageDialog(waiting) == 0);
            break;
        }
        case 3:
            return;
        default: {
            StringBuilder line("Invalid choice chosen: ");
            line.append(choice);
            getError()->writeLine(line.toString());
            break;
        }
        }
    }
}

namespace {

// The assertion module offers this prompt to INTERACTIVE_ASSERTS users once
// the dialog code is part of the program.
struct RegisterInteractiveHandler {
    // Runs while the constant below is constructed during static initialization; removing that
    // seemingly idle object would drop the registration.
    RegisterInteractiveHandler() { setInteractiveAssertionHandler(&askUserOnAssertion); }
} const sRegisterInteractiveHandler;

} // namespace

} // namespace base::core
