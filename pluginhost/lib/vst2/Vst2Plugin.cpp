/*
 * Loads a VST 2 shared object through the dynamic loader, lists the plug-in ids behind its entry
 * function and builds instances and metadata from it. open resolves a bundle folder to its shared
 * object and looks up the entry, which createEffect later calls. Listing a library that is not a
 * shell leaves its effect in mCachedEffect, and createInstance hands that effect on, so the entry
 * need not run a second time. An effect runs code of the library, so it has to be closed before
 * the library handle.
 */
#include "vst2/Vst2Plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginMetadata.h"
#include "vst2/Vst2HostCallback.h"
#include "vst2/Vst2PluginApi.h"
#include "vst2/Vst2PluginInstance.h"
#include "vst2/Vst2PluginMetadata.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

SmartPtr<Vst2Plugin> Vst2Plugin::open(PluginHost* host, String const& path)
{
    // Not counted until it is loaded: dropping a counted library on the host's main
    // thread would schedule it for a delayed unload instead of deleting it.
    Vst2Plugin* plugin = new Vst2Plugin(host, path);
    try {
        plugin->openLibrary();
    } catch (...) {
        // No smart pointer owns the object yet, so a failed load must delete it by hand; the
        // destructor also closes a handle that opened but had no entry.
        delete plugin;
        throw;
    }
    return SmartPtr<Vst2Plugin>(plugin);
}

Vst2Plugin::Vst2Plugin(PluginHost* host, String const& path) : Plugin(host, path)
{
}

Vst2Plugin::~Vst2Plugin()
{
    // A destructor call resolves to this class's closeLibrary; by the time the base destructor
    // runs, the override and mCachedEffect are out of reach.
    closeLibrary();
}

String Vst2Plugin::getLibraryPath(String const& path)
{
    // "/x/ProM.vst" and "/x/ProM.vst/" both hold "ProM.so".
    std::string folder = path.getStdString();
    // The size test keeps a path of only slashes from shrinking to an empty text.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    struct stat status {};
    // A plain file whose name ends in ".vst", or a path that does not exist, is returned
    // unchanged, and the loader then decides about it.
    if (!folder.ends_with(".vst") || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return path;
    }
    size_t const slash = folder.rfind('/');
    std::string const name = folder.substr(slash == std::string::npos ? 0 : slash + 1);
    // For "/x/ProM.vst" the name has 8 characters, the first 4 are kept, and the result is
    // "/x/ProM.vst/ProM.so". The subtraction cannot go below zero, because the name ends in
    // ".vst".
    return String((folder + "/" + name.substr(0, name.size() - 4) + ".so").c_str());
}

void Vst2Plugin::openLibrary()
{
    mLibraryHandle = Plugin::openLibrary(getLibraryPath(mPath));
    if (mLibraryHandle == nullptr) {
        // Read before any other loader call, since the next one may replace the message. It can be
        // null, which is passed on below with length 0.
        char const* reason = dlerror();
        throw PluginException(String(StringBuilder("Failed to load VST 2 plug-in ")
                                         .append(mPath)
                                         .append(": ")
                                         .append(decodePluginString(reason, reason != nullptr ? static_cast<int32_t>(std::strlen(reason)) : 0))));
    }
    // The handle stays open without an entry; the destructor closes it.
    void* entry = dlsym(mLibraryHandle, "VSTPluginMain");
    if (entry == nullptr) {
        entry = dlsym(mLibraryHandle, "main");
    }
    if (entry == nullptr) {
        throw NotAPluginException();
    }
    mEntry = reinterpret_cast<Vst2EntryProc>(entry);
}

void Vst2Plugin::closeCachedEffect()
{
    AEffect* effect = mCachedEffect;
    // Cleared before the effect closes, so a nested call during effClose finds nothing to close
    // again.
    mCachedEffect = nullptr;
    if (effect != nullptr) {
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
}

void Vst2Plugin::closeLibrary()
{
    if (mLibraryHandle != nullptr) {
        closeCachedEffect();
        Plugin::closeLibrary();
        // With the entry forgotten, a later createEffect throws instead of calling into a closed
        // library.
        mEntry = nullptr;
    }
}

PluginApi& Vst2Plugin::getPluginApi() const
{
    return Vst2PluginApi::get();
}

AEffect* Vst2Plugin::createEffect(audioMasterCallback callback)
{
    AEffect* effect = mEntry != nullptr ? mEntry(callback) : nullptr;
    // Without a dispatcher the effect cannot even be closed: it counts as none.
    if (effect == nullptr || effect->magic != kEffectMagic || effect->dispatcher == nullptr) {
        throw PluginException(String("createAEffectInstance returned NULL"));
    }
    return effect;
}

AEffect* Vst2Plugin::takeCachedEffect()
{
    AEffect* effect = mCachedEffect;
    mCachedEffect = nullptr;
    return effect;
}

bool Vst2Plugin::getPluginIds(std::vector<String>& ids)
{
    // A shell asks which sub-plug-in to make: none while it is listed.
    int32_t const shellIdBefore = Vst2HostCallback::getCurrentShellId();
    // Zero means that no sub-plug-in is wanted. Restore puts the earlier id back on every way out,
    // including a throw from createEffect.
    Vst2HostCallback::setCurrentShellId(0);
    struct Restore {
        int32_t id;
        ~Restore() { Vst2HostCallback::setCurrentShellId(id); }
    } const restore{shellIdBefore};

    AEffect* effect = createEffect(&Vst2PluginInstance::audioMasterCallback);
    if (effect->dispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0.0f) != kPlugCategShell) {
        // A second listing replaces the effect cached by the first, which would otherwise never be
        // closed.
        closeCachedEffect();
        ids.push_back(String(StringBuilder().append(effect->uniqueID)));
        mCachedEffect = effect;
        return false;
    }
    char name[256] = {};
    std::unordered_set<int32_t> seen;
    while (static_cast<int32_t>(seen.size()) < MAX_SHELL_IDS) {
        // Ids are int32 values passed back in a pointer-sized answer.
        int32_t const id = static_cast<int32_t>(effect->dispatcher(effect, effShellGetNextPlugin, 0, 0, name, 0.0f));
        // A shell answering 5, 9, 5 yields the ids 5 and 9: the repeated 5 fails to insert and
        // ends the loop, as a 0 would.
        if (id == 0 || !seen.insert(id).second) {
            break;
        }
        ids.push_back(String(StringBuilder().append(id)));
    }
    // Nothing uses the listing effect again, and it must go before its library does.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return true;
}

int32_t Vst2Plugin::parseShellId(String const& pluginId)
{
    std::string const text = pluginId.getStdString();
    if (text.empty()) {
        return 0;
    }
    // strtol sets errno on overflow but never resets it, so an old error would make a valid id
    // look wrong.
    errno = 0;
    char* end = nullptr;
    long const value = std::strtol(text.c_str(), &end, 10);
    // "-5" passes; "abc" leaves end at the start, "12x" leaves it on the x, and both are refused.
    // "2147483648" fits a 64-bit long but not an int32, so the range is tested as well.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        throw PluginException(String(StringBuilder("Invalid VST 2 plug-in id: ").append(pluginId)));
    }
    return static_cast<int32_t>(value);
}

SmartPtr<PluginInstance> Vst2Plugin::createInstance(PluginInstanceArgs const& args)
{
    // Parsed first, so an invalid id throws while the cached effect is still in place for a later
    // call.
    int32_t const shellId = parseShellId(args.pluginId);
    // The instance needs a host: libraries loaded without one only list.
    if (mPluginHost == nullptr) {
        closeCachedEffect();
        return nullptr;
    }
    // The listing's effect serves the first instance only; it is the instance's from here.
    AEffect* effect = takeCachedEffect();
    return Vst2PluginInstance::create(*mPluginHost, *this, shellId, effect, args);
}

SmartPtr<PluginMetadata> Vst2Plugin::createMetadata(String const& pluginId)
{
    SmartPtr<PluginInstance> created = createInstance(
        {1, getPluginApi().getFormatId(), mPath, pluginId, 44100, 256, false, 0, String("dummy"), String("dummy")});
    if (!created) {
        throw PluginException(String("VST 2 plug-in metadata needs a plug-in host"));
    }
    auto& instance = static_cast<Vst2PluginInstance&>(*created);
    // Everything is copied out while the effect is open: once it is closed, getPluginId gives an
    // empty text and the effect pointer must not be read.
    std::vector<int32_t> const categories = instance.getCategories();
    String const vendor = instance.getVendor();
    String const name = instance.getName();
    String const id = instance.getPluginId();
    String const version = instance.getVersion();
    String const categoryName = instance.getCategoryName();
    AEffect const* effect = instance.getEffect();
    int32_t const inputs = effect->numInputs;
    int32_t const outputs = effect->numOutputs;
    instance.shutdownInstance();
    created = nullptr;
    return SmartPtr<PluginMetadata>(new Vst2PluginMetadata(vendor, name, &Vst2PluginApi::get(), id, version,
                                                           categoryName, categories, inputs, outputs, false));
}
