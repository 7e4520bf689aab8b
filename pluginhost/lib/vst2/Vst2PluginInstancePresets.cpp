// Vst2PluginInstance's program and bank files and its state: the engine's preset
// files through Vst2PresetReader and Vst2PresetWriter, and the state as a bank image.
#include "vst2/Vst2PluginInstance.h"

#include "base/core/IOException.h"
#include "vst2/Vst2PresetFile.h"

using base::core::IOException;
using base::core::String;

namespace {

AEffect& effectOf(AEffect* effect)
{
    // A shut-down instance has no plug-in left to load into or save from.
    if (effect == nullptr) {
        throw IOException(String("The plug-in is shut down"));
    }
    return *effect;
}

// Stores each value as the instance reads it (within 0 to 1, a stray value reported),
// and as many as the instance offers of what the plug-in declares.
Vst2PresetWriter writerOf(Vst2PluginInstance& instance)
{
    Vst2PresetWriter writer(effectOf(instance.getEffect()),
                            [&instance](int32_t index) { return instance.getNormalizedParameterValue(index); });
    writer.limitCounts(instance.getParameterCount(), instance.getProgramCount());
    return writer;
}

} // namespace

void Vst2PluginInstance::loadPresetFile(String const& path)
{
    Vst2PresetReader(effectOf(mEffect)).loadPresetFile(path);
}

void Vst2PluginInstance::savePresetFile(String const& path)
{
    writerOf(*this).writeFile(path);
}

void Vst2PluginInstance::saveState(base::core::OutputStream& out)
{
    writeFxPreset(out);
}

void Vst2PluginInstance::loadState(base::core::InputStream& in)
{
    readFxPreset(in);
}

void Vst2PluginInstance::writeFxPreset(base::core::OutputStream& out)
{
    writerOf(*this).writeBank(out);
}

void Vst2PluginInstance::readFxPreset(base::core::InputStream& in)
{
    Vst2PresetReader(effectOf(mEffect)).read(in);
}
