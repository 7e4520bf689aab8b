#pragma once

#include <sys/types.h>

#include "base/core/String.h"

namespace base::core {

// Called once, early in a program's entry, before other threads exist: names
// the application, seeds rand(), ignores SIGPIPE and, with a callback, routes
// SIGTERM, SIGHUP and SIGINT to one shutdown request. With crashHandling, a
// crash report (stack trace) goes to the file named by the variable
// <appName>_CRASH_DUMP_FILE, else to <appName>_CRASH.txt.
void applicationStarting(String const& appName, bool crashHandling, void (*onShutdownRequested)());

// Asks the process to shut down: the first request logs "Requesting process
// shutdown: " and the reason and runs the callback on the calling thread;
// later ones do nothing, as does any request while no callback is set.
// Any thread; signal handlers go through shutdownSignalHandler instead.
void requestProcessShutdown(char const* reason);
bool hasRequestedProcessShutdown();
// The signal whose arrival made the shutdown request, or 0 while there is none or it
// came through requestProcessShutdown.
int getShutdownSignal();
// Who sent that signal, from its siginfo: the sending process (0 when the kernel sent
// it) and how (SI_USER for kill(2) and for the parent-death signal, whose sender is the
// parent); both 0 while there is none.
struct ShutdownSignalSender {
    pid_t pid;
    int code;
};
ShutdownSignalSender getShutdownSignalSender();

// The handler of SIGTERM, SIGHUP and SIGINT (installed in a form that also notes
// the sender, see getShutdownSignalSender). Async-signal-safe: it only claims
// the request (a compare-and-swap) and wakes the shutdown thread, which logs
// and runs the callback, so a signal landing while its thread holds the log's
// lock cannot deadlock.
void shutdownSignalHandler(int signalNumber);

// Crash handling (off in the host).
void installCrashHandler(String const& path);
void crashSignalHandler(int signalNumber);
void crashTerminateHandler();
// Writes the stack trace (after "Terminated due to exception: ", the
// exception and "\n" when ended by terminate) to the report file and standard
// output, then ends the process with status 1 without static destructors.
// Returns only on a thread that crashed while another one writes the report.
void writeCrashReport(bool endedByTerminate);

void doNothing();

} // namespace base::core
