#pragma once

#include <cstdint>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/plugins/Plugin.h"
#include "vst2/Vst2Abi.h"

// One loaded VST 2.4 library: a shared object exporting "VSTPluginMain" (or only the
// older "main"), or a ".vst" folder holding the shared object named after it. A shell
// library offers several plug-ins behind one entry, told apart by id. Main thread
// only (or the thread of a command-line action).
class Vst2Plugin : public Plugin {
public:
    // Throws PluginException "Failed to load VST 2 plug-in <path>: <reason>" when the
    // library cannot be opened, NotAPluginException when it has no entry point.
    static base::core::SmartPtr<Vst2Plugin> open(PluginHost* host, base::core::String const& path);

    ~Vst2Plugin() override;

    // Closes a cached effect first: the plug-in's code goes with the library.
    void closeLibrary() override;
    // A Vst2PluginInstance of the sub-plug-in the id names (see parseShellId), on the
    // listing's cached effect when there is one; null for a library loaded without a
    // host. Throws PluginException when the effect cannot be made or is refused.
    base::core::SmartPtr<PluginInstance> createInstance(PluginInstanceArgs const& args) override;
    // Appends the plug-in ids as signed decimal texts; true for a shell library. A
    // shell's listing stops at a zero id, a repeated id or MAX_SHELL_IDS ids.
    bool getPluginIds(std::vector<base::core::String>& ids) override;
    PluginApi& getPluginApi() const override;
    // Read from a temporary instance (id 1, 44100 Hz, 256 frames, "dummy" texts), shut
    // down afterwards.
    base::core::SmartPtr<PluginMetadata> createMetadata(base::core::String const& pluginId) override;

    // Calls the entry function. Throws PluginException "createAEffectInstance returned
    // NULL" unless it returns an effect with the VST2 magic.
    AEffect* createEffect(audioMasterCallback callback);
    // The effect made for listing a library that is not a shell, handed to the first
    // instance made afterwards; null when there is none. The caller owns it.
    AEffect* takeCachedEffect();

    // The shell sub-plug-in id of a plug-in id text: base-10 int32, 0 for the empty
    // text. Throws PluginException for any other text.
    static int32_t parseShellId(base::core::String const& pluginId);
    // The shared object to open for a path: a ".vst" folder's "<name>.so", else the
    // path itself.
    static base::core::String getLibraryPath(base::core::String const& path);

    // Endless shells are cut off here.
    static constexpr int32_t MAX_SHELL_IDS = 10000;

private:
    Vst2Plugin(PluginHost* host, base::core::String const& path);

    void openLibrary();
    void closeCachedEffect();

    Vst2EntryProc mEntry = nullptr;
    AEffect* mCachedEffect = nullptr;
};
