#pragma once

// Points alsa-lib at the test PCM: a private HOME whose .asoundrc maps "hw:CARD,DEV" onto
// the test PCM plug-in, which reads the stream profiles from one file that tests rewrite.

#include <string>
#include <vector>

namespace testsetup {

// Prepares the HOME (once per process) before alsa-lib reads its configuration. It is
// removed when the process and the children it forked have ended, however they ended.
void prepareAlsa();

// Replaces the profile lines ("CARD DEV capture|playback key=value ...").
void writeProfiles(std::vector<std::string> const& lines);

// A fresh path inside the private directory for files the tests write.
std::string scratchPath(std::string const& name);

std::vector<unsigned char> readFile(std::string const& path);

} // namespace testsetup
