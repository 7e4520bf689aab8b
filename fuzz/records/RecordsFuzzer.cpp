// The instance records as a client reads them out of replies and notifications: the
// first byte picks PluginIOState, PluginAudioBus, PluginParameterInfo or
// PluginInstanceState; each record read is written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/instance/PluginParameterInfo.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    base::core::MemoryInputStream in = fuzzsupport::input(data + 1, size - 1);
    std::vector<uint8_t> bytes;
    base::core::VectorOutputStream out(&bytes);
    try {
        switch (data[0] % 4) {
        case 0: PluginIOState::read(in)->write(out); break;
        case 1: base::core::SmartPtr<PluginAudioBus>(new PluginAudioBus(in))->write(out); break;
        case 2: PluginParameterInfo::read(in)->write(out); break;
        default: base::core::SmartPtr<PluginInstanceState>(new PluginInstanceState(in))->writeTo(out); break;
        }
    } catch (base::core::Exception const&) {
        // The reply or notification that carries it is refused.
    }
    return 0;
}
