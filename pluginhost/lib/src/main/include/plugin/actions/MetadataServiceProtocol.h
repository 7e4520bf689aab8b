#pragma once

#include <cstdint>

#include "base/core/OutputStream.h"
#include "base/core/String.h"

// The engine's metadata service as both of its clients speak it: the metadata action's
// command loop and the CLAP state converter service share its bounds and record forms.
struct MetadataServiceProtocol {
    // The bound on the handshake answer, on the fields of a begun command and on a
    // stalled write.
    static constexpr int32_t COMMAND_TIMEOUT_MS = 10000;
    // Longer texts are refused before anything is allocated for them.
    static constexpr uint32_t MAX_STRING_BYTES = 65536;

    static constexpr uint8_t SCAN_PLUGIN_FILE = 1;
    static constexpr uint8_t LIST_PRESET_PROVIDERS = 2;
    static constexpr uint8_t SCAN_PRESET_LOCATION = 3;
    static constexpr uint8_t FINISH = 4;

    // Reply markers of a scan.
    static constexpr uint8_t REPLY_OK = 0;
    static constexpr uint8_t REPLY_ERROR = 1;
    static constexpr uint8_t REPLY_METADATA = 2;
    static constexpr uint8_t REPLY_END = 3;
    static constexpr uint8_t REPLY_METADATA_FAILED = 4;
};

// A VST3 class id as text: optional braces (a leading "{" needs a trailing "}"),
// hexadecimal digits in either case, dashes anywhere; exactly 32 digits, each pair one
// byte, high digit first. False for anything else.
bool parseVst3ClassId(base::core::String const& text, uint8_t (&classId)[16]);

// A plug-in reference of the preset-discovery and state-converter records: the abi
// and the id as binary strings. A "vst3" id (any case) goes out as its 32 upper-case
// hexadecimal digits, or 32 zeros when it is no class id.
void writeUniversalPluginId(base::core::String const& abi, base::core::String const& id,
                            base::core::OutputStream& out);
