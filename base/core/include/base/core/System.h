#pragma once

#include <cstdint>
#include <vector>

#include "base/core/String.h"

namespace base::core {

// Process-level services of the operating system. Texts cross to the system as UTF-8.
// Any thread.

int32_t getProcessId();
// Physical memory in KiB; 0 when the system cannot tell.
int64_t getInstalledRamSizeInKb();

// The value of an environment variable; the empty string (and *found false) when it
// is not set or cannot be converted (the failure is logged).
String getEnvVar(String const& name, bool* found = nullptr);
String getStringEnvVar(String const& name, String const& defaultValue);
// True exactly when the value is "true".
bool getBoolEnvVar(String const& name, bool defaultValue);
// The value as a decimal int32; NumberFormatException when it is not one.
int32_t getInt32EnvVar(String const& name, int32_t defaultValue);
void setEnvVar(String const& name, String const& value);
void deleteEnvVar(String const& name);

// The system keeps the first 15 bytes.
void setCurrentThreadName(String const& name);

// Clocks, all 64-bit.
int64_t currentTimeMillis();      // wall clock, milliseconds since 1970
int64_t monotonicTimeMillis();    // CLOCK_MONOTONIC
int64_t getHighResolutionClockTimeNanos(bool unused = false);
int64_t getTimeMicrosSinceApplicationStart();
// "[" hours ":" minutes ":" seconds "." milliseconds "]" since the application start.
String getTimeMicrosSinceApplicationStartFormatted();
String formatElapsedTime(int64_t micros);

// Per-thread MT19937 generator, seeded on the thread's first call.
uint32_t generateRandomUInt32();
// Uniform over [min, max], both included, without bias.
uint32_t generateRandomUInt32(uint32_t min, uint32_t max);

// Ends the process abnormally for testing crash handling: 0 illegal state, 1 abort,
// 2 segmentation fault, 3 uncaught exception, 4 illegal instruction.
[[noreturn]] void simulateCrash(int mode);

// Runs a command line (the program is looked up on the search path), waits and returns
// its exit status; 255 when the program cannot be executed. ProcessException when the
// child cannot be forked or does not exit normally.
int32_t execAndWait(std::vector<String> const& commandLine);
// Runs a command line without waiting; the child is not reaped.
void exec(std::vector<String> const& commandLine);

} // namespace base::core
