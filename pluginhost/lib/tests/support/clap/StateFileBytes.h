#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/StreamTestSupport.h"

// The four bytes of an int32, big-endian, as the state files hold their numbers.
inline std::string bigEndian(int32_t value)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF);
    }
    return bytes;
}

// A CLAP state file as the host writes one for an ASCII plug-in id: "clap", the id's
// length as a big-endian int32, the id, then the plug-in's state.
inline std::string stateFileBytes(std::string const& id, std::string const& state)
{
    return "clap" + bigEndian(static_cast<int32_t>(id.size())) + id + state;
}

// A path that a load into "com.zamaudio.ZamComp" must refuse, and the reason it gives
// (the start of it where it goes on with a system error text).
struct HostileStateFile {
    std::string path;
    std::string reason;
    bool reasonIsPrefix = false;
};

// Makes the broken and hostile files in `directory`: truncated ones, wrong magic, ids
// that do not match, headers that name more than the file holds, a directory and a
// FIFO named like state files, and a path where nothing is.
inline std::vector<HostileStateFile> makeHostileStateFiles(std::string const& directory)
{
    std::string const id = "com.zamaudio.ZamComp";
    struct Content {
        char const* name;
        std::string bytes;
        char const* reason;
    };
    std::vector<HostileStateFile> files;
    for (Content const& c : {
             Content{"empty", "", "End of stream"},
             Content{"three-bytes", "cla", "End of stream"},
             Content{"upper-case-magic", "CLAP" + stateFileBytes(id, "").substr(4), "invalid magic in plugin state file"},
             Content{"huge-header", std::string("clap\x7F\xFF\xFF\xFF", 8) + "0123456789", "End of stream"},
             Content{"wide-odd", std::string("clap\x80\x00\x00\x03", 8) + "abcde", "End of stream"},
             Content{"long-id", std::string("clap\x00\x00\x20\x00", 8) + std::string(8192, 'a'),
                     "plugin ID do not match"},
             Content{"other-id", stateFileBytes("com.zamaudio.ZamVerb", "state"), "plugin ID do not match"},
             Content{"id-prefix", stateFileBytes(id.substr(0, 19), ""), "plugin ID do not match"},
             Content{"truncated-id", stateFileBytes(id, "").substr(0, 20), "End of stream"},
         }) {
        std::string const path = directory + "/" + c.name + ".clap-preset";
        base::core::testing::writeWholeFile(path, c.bytes);
        files.push_back({path, c.reason});
    }
    std::string const folder = directory + "/directory.clap-preset";
    mkdir(folder.c_str(), 0755);
    files.push_back({folder, "Not a regular file: \"" + folder + "\""});
    std::string const fifo = directory + "/fifo.clap-preset";
    mkfifo(fifo.c_str(), 0644);
    files.push_back({fifo, "Not a regular file: \"" + fifo + "\""});
    files.push_back({directory + "/missing.clap-preset", "Could not open file", true});
    return files;
}
