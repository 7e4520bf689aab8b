/*
 * Two independent, stateless helpers for tests: one scans a fixed directory for plug-in files, the
 * other fills the transport region of a shared audio block. Every time value is derived from the
 * block number, so a caller advances the transport by passing the next number before each block.
 */
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"

// The zam CLAP plug-ins installed on the machine (i386 libraries), sorted by path.
inline std::vector<std::string> zamClapLibraries()
{
    std::vector<std::string> paths;
    // A directory that can't be opened gives an empty list, not an error.
    if (DIR* directory = opendir("/usr/lib/clap")) {
        while (dirent* entry = readdir(directory)) {
            std::string const name = entry->d_name;
            // The size test keeps size() - 5 from wrapping on short names and drops a file called
            // just ".clap".
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".clap") == 0) {
                paths.push_back("/usr/lib/clap/" + name);
            }
        }
        closedir(directory);
    }
    // readdir promises no order, so sorting keeps runs repeatable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A playing 4/4 transport at 120 beats per minute and 48 kHz, at the start of block
// `number` of `frames` frames.
inline void writePlayingTransport(uint8_t* block, int32_t number, int32_t frames)
{
    using Block = SharedAudioBlock;
    using Records = SharedAudioRecords;
    uint8_t* transport = block + Block::TRANSPORT;
    // Clears what an earlier block left, so fields not written below read as zero.
    std::memset(transport, 0, Block::TRANSPORT_SIZE);
    double const seconds = number * frames / 48000.0;
    Block::write<double>(transport + Records::TRANSPORT_SAMPLE_RATE, 48000.0);
    Block::write<double>(transport + Records::TRANSPORT_TEMPO, 120.0);
    // 120 beats per minute is 2 beats per second: block 375 of 256 frames starts at 2 s, beat 4.
    Block::write<double>(transport + Records::TRANSPORT_POSITION_BEATS, seconds * 2);
    Block::write<double>(transport + Records::TRANSPORT_POSITION_SECONDS, seconds);
    Block::write<int64_t>(transport + Records::TRANSPORT_STEADY_TIME, int64_t(number) * frames);
    // A bar of 4 beats lasts 2 s; the cast truncates, so 3 s is still bar 1, counted from 0.
    Block::write<int32_t>(transport + Records::TRANSPORT_BAR_NUMBER, static_cast<int32_t>(seconds / 2));
    Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, 1);
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, 4);
    Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR, 4);
}
