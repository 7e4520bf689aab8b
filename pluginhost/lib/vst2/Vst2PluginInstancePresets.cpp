#include "vst2/Vst2PluginInstance.h"

#include "base/core/IOException.h"

using base::core::IOException;
using base::core::String;

// Program and bank files are not read or written yet: every request is refused.

void Vst2PluginInstance::loadPresetFile(String const&)
{
    throw IOException(String("Preset file type not understood"));
}

void Vst2PluginInstance::savePresetFile(String const&)
{
    throw IOException(String("Saving VST 2 presets is not supported"));
}

void Vst2PluginInstance::saveState(base::core::OutputStream& out)
{
    writeFxPreset(out);
}

void Vst2PluginInstance::loadState(base::core::InputStream& in)
{
    readFxPreset(in);
}

void Vst2PluginInstance::writeFxPreset(base::core::OutputStream&)
{
    throw IOException(String("Saving VST 2 state is not supported"));
}

void Vst2PluginInstance::readFxPreset(base::core::InputStream&)
{
    throw IOException(String("Loading VST 2 state is not supported"));
}
