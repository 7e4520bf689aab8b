// A ".clap-preset" file as the host loads it for a CLAP instance: the file is checked,
// its magic and plug-in id read, and the rest handed to the plug-in's state load, which
// here reads it the way plug-ins do, in pieces through clap_istream. The same file is
// loaded for three plug-ins: two with 8-bit ids and one whose id needs the wide form.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/String.h"
#include "clap/ClapStateFile.h"

namespace {

// What the plug-in's load was handed, kept so that the reads cannot be optimised away.
uint32_t sChecksum = 0;

bool stateSave(clap_plugin const*, clap_ostream const*)
{
    return false;
}

// Reads everything in pieces of growing size; answers false when the first byte says so.
bool stateLoad(clap_plugin const*, clap_istream const* stream)
{
    uint8_t buffer[4096];
    uint64_t piece = 1;
    int first = -1;
    for (;;) {
        int64_t const got = stream->read(stream, buffer, piece);
        if (got < 0) {
            return false;
        }
        if (static_cast<uint64_t>(got) > piece) {
            __builtin_trap(); // more than was asked for
        }
        if (got == 0) {
            break;
        }
        if (first < 0) {
            first = buffer[0];
        }
        for (int64_t i = 0; i < got; ++i) {
            sChecksum += buffer[i];
        }
        piece = piece * 2 > sizeof buffer ? sizeof buffer : piece * 2;
    }
    return first != 0xFF;
}

clap_plugin_state const STATE = {stateSave, stateLoad};
clap_plugin const PLUGIN = {};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    char const* path = fuzzsupport::temporaryFile("fuzz.clap-preset");
    FILE* file = fopen(path, "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        abort();
    }
    for (char const* id : {"tonvik.test.effect", "com.zamaudio.ZamComp", "tonvik.t\xC3\xA9st"}) {
        base::core::String lastError;
        ClapStateFile stateFile(&PLUGIN, &STATE, nullptr, base::core::String(id), &lastError);
        try {
            stateFile.loadPreset(base::core::String(path));
        } catch (base::core::Exception const&) {
            // A file refused with its reason: what the engine is told.
        }
    }
    asm volatile("" : : "r"(sChecksum));
    return 0;
}
