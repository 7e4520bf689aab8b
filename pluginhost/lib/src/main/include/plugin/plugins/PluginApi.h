#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"

class Plugin;
class PluginFormatServices;
class PluginHost;

// One plug-in format. Exactly one object per format exists, a static singleton of
// the format adapter that main registers here (registerPluginFormats), and none is
// ever destroyed while the program runs. Format ids travel in requests: VST2 0, VST3 1, CLAP 2.
class PluginApi {
public:
    static constexpr int32_t VST2 = 0;
    static constexpr int32_t VST3 = 1;
    static constexpr int32_t CLAP = 2;
    static constexpr int32_t FORMAT_COUNT = 3;

    virtual ~PluginApi() = default;

    virtual int32_t getFormatId() const = 0;
    virtual char const* getName() const = 0;
    // Loads one binary of this format for the host; throws a base::core::Exception
    // when it cannot be loaded or is no plug-in of this format.
    virtual base::core::SmartPtr<Plugin> loadPluginFile(PluginHost* host, base::core::String const& path) = 0;
    // The preset file extension of the format, or null when it has none.
    virtual char const* getPresetFileExtension() const = 0;
    // What the format offers beyond hosting (preset discovery, state conversion), or
    // null when it offers nothing more.
    virtual PluginFormatServices* getFormatServices() { return nullptr; }

    // The singleton of a format id. Throws PluginException "Unknown plugin API type: "
    // for any other id, and for a format whose adapter is not part of this build.
    static PluginApi& getPluginApi(int32_t formatId);
    // The same, null in place of the exception.
    static PluginApi* findPluginApi(int32_t formatId);
    // Called for each format by registerPluginFormats(); a later call for the same id
    // replaces the entry (tests use this).
    static void registerPluginApi(PluginApi* api);
    static void unregisterPluginApi(PluginApi* api);
};
