/*
 * Manages a plug-in library's lifetime and picks the plug-in API for a path by its file name. A
 * plug-in without instances whose last reference goes away on the keeper's main thread is handed
 * to the keeper instead of being deleted at once.
 */
#include "plugin/plugins/Plugin.h"

#include <dlfcn.h>

#include <atomic>

#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginKeeper.h"

namespace {

// Shared by all plug-ins and not owned here; null means no delayed unloading.
std::atomic<PluginKeeper*> sKeeper{nullptr};

base::core::String fileNameOf(base::core::String const& path)
{
    // "/a/b.clap" gives "b.clap"; a path without a slash is returned whole.
    unsigned int const slash = path.lastIndexOf(base::core::Char('/'));
    return slash == base::core::String::NOT_FOUND ? path : path.substring(slash + 1);
}

} // namespace

bool Plugin::shouldDeleteWhenNoLongerReferenced()
{
    if (mInstanceCount.load() != 0) {
        return true;
    }
    PluginKeeper* keeper = sKeeper.load();
    // Scheduling happens only on the keeper's main thread; elsewhere the plug-in is deleted
    // directly.
    if (keeper == nullptr || !keeper->isMainThread()) {
        return true;
    }
    // Kept alive at count 0; the keeper unloads it later or it is revived.
    keeper->scheduleUnload(this);
    return false;
}

void Plugin::setKeeper(PluginKeeper* keeper)
{
    sKeeper.store(keeper);
}

void Plugin::removeKeeper(PluginKeeper* keeper)
{
    // Clears the keeper only if it is still this one, so a newer keeper stays set.
    PluginKeeper* expected = keeper;
    sKeeper.compare_exchange_strong(expected, nullptr);
}

void Plugin::closeLibrary()
{
    if (mLibraryHandle != nullptr) {
        dlclose(mLibraryHandle);
        // Makes a second call do nothing instead of closing the handle twice.
        mLibraryHandle = nullptr;
    }
}

base::core::String Plugin::getFileName() const
{
    return fileNameOf(getPath());
}

PluginApi* Plugin::getApiTypeForPath(base::core::String const& path)
{
    base::core::String const name = fileNameOf(path);
    if (name.startsWith(".")) {
        return nullptr; // hidden files are skipped
    }
    int32_t formatId;
    if (name.endsWith(".vst3")) {
        formatId = PluginApi::VST3;
    } else if (name.endsWith(".vst")) {
        formatId = PluginApi::VST2;
    } else if (name.endsWith(".clap")) {
        formatId = PluginApi::CLAP;
    } else if (name.endsWith(".so")) {
        // A plain shared library is taken to be VST2.
        formatId = PluginApi::VST2;
    } else {
        return nullptr;
    }
    return PluginApi::findPluginApi(formatId);
}

void* Plugin::openLibrary(base::core::String const& path)
{
    // RTLD_NOW makes missing functions fail here rather than at a later call, and RTLD_LOCAL keeps
    // the symbols out of other libraries' lookups. The result is null on failure.
    return dlopen(path.getStdString().c_str(), RTLD_NOW | RTLD_LOCAL);
}
