// Presets and state of a VST3 instance: ".vstpreset" files and state chunks through the
// SDK's preset file, other files through the component's loader extensions or, failing
// those, as a raw state of the edit controller.
#include <string>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "vst3/Vst3Plugin.h"
#include "vst3/Vst3PluginInstance.h"
#include "vst3/Vst3PresetFile.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The factory vendor whose plug-ins refuse their own presets although they load them.
constexpr char const* PRESET_REFUSING_VENDOR = "Waves";

Vst3PresetFile presetFileOf(Vst3PluginInstance const& instance)
{
    // With a single-object plug-in only the component takes part.
    return Vst3PresetFile(instance.getClassId(), instance.getComponent(),
                          instance.isControllerSeparate() ? instance.getController() : nullptr);
}

std::u16string toUtf16(String const& text)
{
    return text.getUTF16LEString();
}

Steinberg::Vst::TChar const* units(std::u16string const& text)
{
    return reinterpret_cast<Steinberg::Vst::TChar const*>(text.c_str());
}

} // namespace

void Vst3PluginInstance::loadPresetFile(String const& path)
{
    if (Vst3PresetFile::isPresetFilePath(path)) {
        if (presetFileOf(*this).load(path)) {
            return;
        }
        if (getVst3Plugin().getFactoryVendor() == String(PRESET_REFUSING_VENDOR)) {
            logError(String(
                StringBuilder("Could not load preset for Waves plug-in - ignoring as they incorrectly report this: ")
                    .append(path)));
            return;
        }
        throw IOException(String(StringBuilder("Error loading VST3 preset: ").append(path)));
    }
    Steinberg::Vst::String128 error = {};
    String container;
    String name;
    if (Vst3PresetFile::splitContainerPath(path, container, name)) {
        if (!mPresetContainerLoader) {
            throw IOException(String("Cannot load a preset from within a container file as the "
                                     "IPresetContainerFileLoading interface is not supported"));
        }
        std::u16string const containerUnits = toUtf16(container);
        std::u16string const nameUnits = toUtf16(name);
        if (!mPresetContainerLoader->loadPresetFromContainer(units(containerUnits), units(nameUnits), error)) {
            throw IOException(Vst3PresetFile::getErrorText(error));
        }
        return;
    }
    if (mPresetFileLoader) {
        std::u16string const pathUnits = toUtf16(path);
        if (!mPresetFileLoader->loadPresetFile(units(pathUnits), error)) {
            throw IOException(Vst3PresetFile::getErrorText(error));
        }
        return;
    }
    // The component is not told: the raw bytes are the controller's state.
    Vst3PresetFile::setRawState(path, mController.get());
}

void Vst3PluginInstance::savePresetFile(String const& path) { presetFileOf(*this).save(path); }

void Vst3PluginInstance::saveState(base::core::OutputStream& out) { presetFileOf(*this).saveState(out); }

void Vst3PluginInstance::loadState(base::core::InputStream& in) { presetFileOf(*this).loadState(in); }
