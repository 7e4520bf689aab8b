#pragma once

#include <cstdint>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "clap/abi/ClapAbi.h"
#include "plugin/plugins/Plugin.h"

// One loaded CLAP library (a ".clap" file exporting "clap_entry"). Owns the library
// handle; the factories and descriptors it hands out point into the library and live
// as long as it stays loaded. Loading, listing and instance creation run on the
// caller's thread (the host's main thread, or the thread of a command-line action).
class ClapPlugin : public Plugin {
public:
    // Loads a library without a host (the preset-discovery and state-converter actions).
    // Throws as open does.
    static base::core::SmartPtr<ClapPlugin> load(base::core::String const& path);
    // Loads a library for a host (null for none). Throws PluginException when the
    // library cannot be opened or its entry's init fails, NotAPluginException when it
    // has no "clap_entry".
    static base::core::SmartPtr<ClapPlugin> open(PluginHost* host, base::core::String const& path);

    ~ClapPlugin() override;

    void unloadModule() override;
    base::core::SmartPtr<PluginInstance> createInstance(PluginInstanceArgs const& args) override;
    bool getPluginIds(std::vector<base::core::String>& ids) override;
    PluginApi& getPluginApi() const override;
    base::core::SmartPtr<PluginMetadata> createMetadata(base::core::String const& pluginId) override;

    clap_plugin_entry const* getEntry() const { return mEntry; }
    clap_plugin_factory const* getPluginFactory() const { return mPluginFactory; }
    void const* getInvalidationFactory() const { return mInvalidationFactory; }
    // "clap.preset-discovery-factory/2", or its draft-2 form when the library has only that.
    void const* getPresetDiscoveryFactory() const { return mPresetDiscoveryFactory; }
    void const* getStateConverterFactory() const { return mStateConverterFactory; }

    // The category codes of a descriptor's features, in feature order: "instrument" 1,
    // "audio-effect" and "analyzer" 0, "note-effect" 2; other features add nothing.
    static std::vector<int32_t> categoriesFromFeatures(clap_plugin_descriptor const& descriptor);

    // A plug-in's zero-terminated text: UTF-8 when valid, else Latin-1; null is empty.
    static base::core::String decodeText(char const* text);
    // The same for a text in a buffer of `capacity` bytes, which need not hold a zero.
    static base::core::String decodeText(char const* buffer, size_t capacity);
    // A zero-terminated text of the plug-in's factories that must be UTF-8 (preset
    // discovery, state converters): null and text that is not UTF-8 are empty. The
    // decoding error's message goes to `error` when one is given.
    static base::core::String strictText(char const* text, base::core::String* error = nullptr);

private:
    ClapPlugin(PluginHost* host, base::core::String const& path);

    void openLibrary();
    // Calls visit for every descriptor that can be listed (not null, a compatible
    // version, an id); false when the factory cannot list.
    template <class Visit>
    bool forEachDescriptor(Visit&& visit) const;

    clap_plugin_entry const* mEntry = nullptr; // null before loading and after unloadModule
    clap_plugin_factory const* mPluginFactory = nullptr;
    void const* mInvalidationFactory = nullptr; // kept, not used
    void const* mPresetDiscoveryFactory = nullptr;
    void const* mStateConverterFactory = nullptr;
};
