#pragma once

#include <cstdint>
#include <vector>

#include "base/core/String.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

// The VST3 preset file (".vstpreset") of one plug-in and its state chunk, which is the
// same image held in memory: header, the component's chunk "Comp", the controller's
// "Cont" when the controller is an object of its own, and the chunk list. The SDK's
// PresetFile reads and writes the format. Main thread; failures are
// base::core::IOException.
//
// `controller` is the separate controller, or null for a single-object plug-in.
class Vst3PresetFile {
public:
    static constexpr char const PRESET_SUFFIX[] = ".vstpreset";
    // A raw state larger than this is refused before anything is read: the whole file is
    // held in memory, and a 32-bit host cannot hold much more.
    static constexpr int64_t MAX_RAW_STATE_SIZE = int64_t(1) << 29;

    // Without a component nothing is saved (an error) and nothing loaded (false).
    Vst3PresetFile(Steinberg::FUID const& classId, Steinberg::Vst::IComponent* component,
                   Steinberg::Vst::IEditController* controller);

    // Writes a new file beside the path and renames it over the path once complete, so a
    // failed save leaves an existing file as it was. A path naming anything but a regular
    // file (or a link to one) is refused.
    void save(base::core::String const& path) const;
    // Loads a ".vstpreset" file; false when the SDK refused it (another class id, a
    // broken file, a state the plug-in refused). Refuses a path that is not a regular
    // file before opening it.
    bool load(base::core::String const& path) const;

    // The state chunk: a complete preset image in one writeBytes call.
    void saveState(base::core::OutputStream& out) const;
    // Reads `in` to its end and loads it as a preset image; a refused chunk passes
    // silently.
    void loadState(base::core::InputStream& in) const;

    // Whether a path names a preset file of the SDK format (case-sensitive suffix).
    static bool isPresetFilePath(base::core::String const& path);
    // Splits "<container path>\n<preset name>" at the first line feed; false when there
    // is none, or it stands first or last (a plain path then).
    static bool splitContainerPath(base::core::String const& path, base::core::String& container,
                                   base::core::String& name);
    // The whole of a file, for a raw state. Refuses non-regular files and files over
    // MAX_RAW_STATE_SIZE.
    static std::vector<uint8_t> readRawFile(base::core::String const& path);
    // Hands a file's bytes to the controller's setState; throws "Error setting state from
    // contents of preset file" unless it answers kResultOk.
    static void setRawState(base::core::String const& path, Steinberg::Vst::IEditController* controller);
    // The text of a loader extension's error buffer (128 units, ends at the first zero);
    // empty when it cannot be decoded.
    static base::core::String getErrorText(Steinberg::Vst::TChar const* buffer);

private:
    Steinberg::FUID mClassId;
    Steinberg::Vst::IComponent* mComponent;
    Steinberg::Vst::IEditController* mController;
};
