// ClapPluginInstance's state and presets, through the plug-in's state and preset-load
// extensions (ClapStateFile).
#include "clap/ClapPluginInstance.h"

using base::core::String;

// Each operation uses a ClapStateFile built anew after the extensions were queried, so its
// pointers are current; it receives the address of mLastPluginError and must not outlive the
// instance.
ClapStateFile ClapPluginInstance::stateFile()
{
    queryPluginExtensions();
    return ClapStateFile(mPlugin, mState, mPresetLoad, String(mPluginId), &mLastPluginError);
}

void ClapPluginInstance::loadPresetFile(String const& path)
{
    stateFile().loadPreset(path);
}

void ClapPluginInstance::savePresetFile(String const& path)
{
    stateFile().save(path);
}

void ClapPluginInstance::saveState(base::core::OutputStream& out)
{
    stateFile().write(out);
}

void ClapPluginInstance::loadState(base::core::InputStream& in)
{
    stateFile().read(in);
}
