// The engine's metadata service commands as the host's command thread reads them: a
// command byte and its fields (binary strings bounded before anything is allocated),
// and the plug-in references the replies carry. A scan command is read and its format
// looked up, but no file is scanned: that needs a plug-in, and a fuzzed path must not
// open libraries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/actions/PluginMetadataCommandThread.h"
#include "plugin/plugins/PluginApi.h"

namespace {

using base::core::String;
using Commands = PluginMetadataCommandThread;

String readString(base::core::InputStream& in)
{
    in.setMaxBinaryStringBytes(Commands::MAX_STRING_BYTES);
    return in.readBinaryString();
}

void writeReference(String const& abi, String const& id)
{
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes);
    writeUniversalPluginId(abi, id, out);
    uint8_t classId[16];
    parseVst3ClassId(id, classId);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    base::core::MemoryInputStream in = fuzzsupport::input(data, size);
    try {
        for (;;) {
            switch (in.readByte()) {
            case Commands::SCAN_PLUGIN_FILE: {
                int32_t const formatId = in.readByte();
                String const location = readString(in);
                PluginApi::findPluginApi(formatId);
                writeReference(String("vst3"), location);
                break;
            }
            case Commands::LIST_PRESET_PROVIDERS:
                writeReference(String("clap"), readString(in));
                break;
            case Commands::SCAN_PRESET_LOCATION: {
                String const location = readString(in);
                String const pluginLocation = readString(in);
                String const providerId = readString(in);
                writeReference(location, providerId);
                break;
            }
            default:
                return 0; // FINISH, or an unrecognized command: the loop ends
            }
        }
    } catch (base::core::Exception const&) {
        // The command thread logs it and ends the process with status 1.
    }
    return 0;
}
