// A state file handed to a state conversion: the first byte picks the reader (CLAP,
// VST2 or VST3), the rest is the file. Every reader must open it or refuse it with an
// IOException, and then read it to its end in pieces.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "clap/stateconverter/PluginStateReaders.h"

namespace {

// A file of its own per process, removed at its exit. Plain arrays: they outlive the
// exit handler.
char sDirectory[] = "/tmp/tonvik-fuzz-state-XXXXXX";
char sPath[sizeof(sDirectory) + 16];

char const* statePath()
{
    if (sPath[0] == 0) {
        if (mkdtemp(sDirectory) == nullptr) {
            abort();
        }
        snprintf(sPath, sizeof(sPath), "%s/state", sDirectory);
        atexit([] {
            unlink(sPath);
            rmdir(sDirectory);
        });
    }
    return sPath;
}

struct Abi {
    char const* word;
    char const* id;
};
constexpr Abi ABIS[] = {
    {"clap", "tonvik.test.effect"}, {"vst2", "1234"}, {"vst3", "{ABCDEF01-2345-6789-ABCD-EF0123456789}"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    Abi const& abi = ABIS[data[0] % 3];
    FILE* file = fopen(statePath(), "wb");
    if (file == nullptr || fwrite(data + 1, 1, size - 1, file) != size - 1 || fclose(file) != 0) {
        abort();
    }
    try {
        std::unique_ptr<tonvik::plugin_state_converter::PluginStateReader> reader =
            tonvik::plugin_state_converter::createReader(abi.word, abi.id, base::core::String(statePath()));
        uint8_t piece[333];
        int64_t total = 0;
        for (int64_t got; (got = reader->read(piece, sizeof piece)) > 0;) {
            total += got;
            if (got > static_cast<int64_t>(sizeof piece) || total > static_cast<int64_t>(size)) {
                abort(); // more than asked for, or more than the file holds
            }
        }
    } catch (base::core::Exception const&) {
    }
    return 0;
}
