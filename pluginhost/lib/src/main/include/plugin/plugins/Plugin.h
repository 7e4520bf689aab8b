#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

class PluginApi;
class PluginHost;
class PluginInstance;
class PluginKeeper;
class PluginMetadata;
struct PluginInstanceArgs;

// One loaded plug-in binary (a CLAP file, a VST3 module or a VST2 library), shared by
// every instance made from it. Loaded, kept and unloaded by PluginHost on the main
// thread. Its last reference going on the main thread while it has no instances does
// not delete it: the host, as its keeper, schedules it and unloads it later from the
// idle tick, or revives it when it is asked for again.
class Plugin : public base::core::Object {
public:
    Plugin() = default;
    ~Plugin() override = default;

    bool shouldDeleteWhenNoLongerReferenced() override;

    // When true the host drops the binary as soon as its last instance goes.
    virtual bool shouldUnloadImmediately() const { return false; }
    // Lets the module clean up before its library is closed (the CLAP entry's deinit,
    // the VST3 factory release and module exit).
    virtual void unloadModule() {}
    // Closes the library handle, once; the handle reads null afterwards.
    virtual void closeLibrary();
    // The format and location of the arguments are those that chose this binary.
    virtual base::core::SmartPtr<PluginInstance> createInstance(PluginInstanceArgs const& args) = 0;
    // Appends the ids of every plug-in in the binary; the result is the format's.
    virtual bool getPluginIds(std::vector<base::core::String>& ids) = 0;
    virtual base::core::String getPath() const { return mPath; }
    virtual PluginApi& getPluginApi() const = 0;
    // Null when the id is not in the binary.
    virtual base::core::SmartPtr<PluginMetadata> createMetadata(base::core::String const& pluginId) = 0;
    virtual void* getLibraryHandle() const { return mLibraryHandle; }
    // Not owned; handed to every instance. Null for a binary loaded without a host.
    PluginHost* getPluginHost() const { return mPluginHost; }

    // The part of the path after its last "/", the whole path when it has none.
    base::core::String getFileName() const;

    // The format that a file name implies, or null: ".vst3" VST3, ".vst" VST2,
    // ".clap" CLAP, ".so" VST2 (exact, case-sensitive); hidden names have none.
    static PluginApi* getApiTypeForPath(base::core::String const& path);
    // dlopen with immediate binding and local symbols; null on failure (dlerror()
    // tells why).
    static void* openLibrary(base::core::String const& path);

    // The keeper that the last release of a binary without instances asks; null while
    // there is none, and then the binary is deleted at once. Any thread.
    static void setKeeper(PluginKeeper* keeper);
    // Removes the keeper only while it is still the installed one.
    static void removeKeeper(PluginKeeper* keeper);

    int32_t getInstanceCount() const { return mInstanceCount.load(); }
    int64_t getUnloadScheduledTimeMs() const { return mUnloadScheduledTimeMs; }

protected:
    // A binary loaded from a library file for a host (null for none); the format opens
    // the library and stores its handle.
    Plugin(PluginHost* host, base::core::String const& path) : mPath(path), mPluginHost(host) {}

    base::core::String mPath;       // as given to load; a bundle or folder stays one here
    void* mLibraryHandle = nullptr; // null before opening and once closed
    PluginHost* mPluginHost = nullptr;

private:
    friend class PluginHost;

    // Changed on the main thread; read by whichever thread drops the last reference.
    std::atomic<int32_t> mInstanceCount{0};
    // Wall-clock ms at which the host scheduled the unload; 0 when not scheduled.
    // Main thread only.
    int64_t mUnloadScheduledTimeMs = 0;
};
