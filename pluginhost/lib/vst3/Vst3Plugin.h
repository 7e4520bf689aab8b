#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/plugins/Plugin.h"
#include "pluginterfaces/base/ipluginbase.h"

// One loaded VST3 module: a bundle directory ("<name>.vst3", whose module lies in
// Contents/<architecture>-linux/<name>.so) or a bare shared object, with its class
// factory and the catalogue of its audio module classes. Filled completely while
// loading (on the caller's thread) and read-only afterwards, so instances on any
// thread may read the catalogue.
class Vst3Plugin : public Plugin {
public:
    // The module folder inside a bundle: the host's own architecture.
#if defined(__x86_64__)
    static constexpr char const* ARCHITECTURE_FOLDER = "x86_64-linux";
#else
    static constexpr char const* ARCHITECTURE_FOLDER = "i686-linux";
#endif
    static constexpr char const* AUDIO_MODULE_CLASS = "Audio Module Class";

    // Opens the module, runs its entry functions and reads its factory. Throws
    // PluginException when it cannot be opened, its "ModuleEntry" refuses or its
    // factory is null; NotAPluginException without "GetPluginFactory".
    static base::core::SmartPtr<Vst3Plugin> load(PluginHost* host, base::core::String const& path);

    // Releases the factories, runs "ModuleExit" and closes the library when the host's
    // own unloading has not done so yet.
    ~Vst3Plugin() override;

    // Releases the factories, then calls "ModuleExit". Once only.
    void unloadModule() override;
    base::core::SmartPtr<PluginInstance> createInstance(PluginInstanceArgs const& args) override;
    // The text ids of the audio module classes, in factory order; true.
    bool getPluginIds(std::vector<base::core::String>& ids) override;
    PluginApi& getPluginApi() const override;
    base::core::SmartPtr<PluginMetadata> createMetadata(base::core::String const& classId) override;

    // The class catalogue. An id the module does not offer reads as empty texts.
    base::core::String getClassName(base::core::String const& classId) const;
    base::core::String getClassVersion(base::core::String const& classId) const;
    base::core::String getSubCategoriesText(base::core::String const& classId) const;
    std::vector<base::core::String> getSubCategories(base::core::String const& classId) const;
    // The sub-categories after the first joined with " / "; the whole text when that
    // leaves nothing ("Fx|Delay|Tape" gives "Delay / Tape", "Fx" gives "Fx").
    base::core::String getCategoryName(base::core::String const& classId) const;
    // The vendor of the factory info; empty when the factory does not tell.
    base::core::String getFactoryVendor() const;
    // "instrument" or a word containing "synth" 1, "fx" 0 (case ignored), one code per
    // word; an empty result becomes [0] unless `emptyAllowed`.
    static std::vector<int32_t> categoriesFromSubCategories(std::vector<base::core::String> const& subCategories,
                                                            bool emptyAllowed);
    // The module file a path names: the path itself when it is a file, else the
    // bundle's module inside it (see the class comment).
    static base::core::String getModulePath(base::core::String const& path);
    // The 32 upper-case hexadecimal digits of a class id, in storage order.
    static base::core::String classIdToString(Steinberg::TUID const classId);

    Steinberg::IPluginFactory* getFactory() const { return mFactory; }
    Steinberg::IPluginFactory2* getFactory2() const { return mFactory2; }
    Steinberg::IPluginFactory3* getFactory3() const { return mFactory3; }
    // The class id to make when the engine names none: the only audio module class.
    base::core::String resolveClassId(base::core::String const& classId) const;

private:
    Vst3Plugin(PluginHost* host, base::core::String const& path);

    void open();
    void readClasses();

    Steinberg::IPluginFactory* mFactory = nullptr;   // owned reference
    Steinberg::IPluginFactory2* mFactory2 = nullptr; // owned reference, may be null
    Steinberg::IPluginFactory3* mFactory3 = nullptr; // owned reference, may be null; held only
    bool mModuleExitPending = false;               // "ModuleEntry" passed; "ModuleExit" not yet run
    std::vector<base::core::String> mClassIds;     // factory order, duplicates kept
    std::map<base::core::String, Steinberg::PClassInfo> mClassInfos;
    std::map<base::core::String, Steinberg::PClassInfo2> mClassInfos2; // only with mFactory2
};
