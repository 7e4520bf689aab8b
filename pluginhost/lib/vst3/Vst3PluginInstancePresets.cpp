// Presets and state of a VST3 instance. Until they are built, every operation refuses.
#include "base/core/IOException.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::String;

namespace {
[[noreturn]] void refuse()
{
    throw base::core::IOException("VST3 presets and state are not supported by this build");
}
} // namespace

void Vst3PluginInstance::loadPresetFile(String const&) { refuse(); }
void Vst3PluginInstance::savePresetFile(String const&) { refuse(); }
void Vst3PluginInstance::saveState(base::core::OutputStream&) { refuse(); }
void Vst3PluginInstance::loadState(base::core::InputStream&) { refuse(); }
