/*
 * Opens a CLAP shared library, runs its entry's init and gathers the factories it offers, then
 * answers listing, description and instance requests from them. Control enters through open, which
 * hands back a plug-in only once openLibrary has succeeded. Listing and metadata both walk the
 * plug-in factory through forEachDescriptor, so they skip the same unusable descriptors and agree
 * on which ids exist. Text from the library passes through the decoding helpers. On the way out
 * deinit must run before the library is closed.
 */
#include "clap/ClapPlugin.h"

#include <dlfcn.h>

#include <cstring>

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"
#include "clap/ClapPluginApi.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginMetadata.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

base::core::SmartPtr<ClapPlugin> ClapPlugin::load(String const& path)
{
    return open(nullptr, path);
}

SmartPtr<ClapPlugin> ClapPlugin::open(PluginHost* host, String const& path)
{
    // Not counted until it is loaded: dropping a counted library on the host's main
    // thread would schedule it for a delayed unload instead of deleting it.
    ClapPlugin* plugin = new ClapPlugin(host, path);
    // On a throw, delete runs the destructor, which calls deinit if an entry is still held and
    // closes what openLibrary had opened. The caller sees the original exception.
    try {
        plugin->openLibrary();
    } catch (...) {
        delete plugin;
        throw;
    }
    return SmartPtr<ClapPlugin>(plugin);
}

ClapPlugin::ClapPlugin(PluginHost* host, String const& path) : Plugin(host, path)
{
}

// The order matters: deinit is code inside the library, so it has to run while the library is
// still mapped. In a destructor the virtual call resolves to this class's own unloadModule.
ClapPlugin::~ClapPlugin()
{
    unloadModule();
    closeLibrary();
}

String ClapPlugin::decodeText(char const* text)
{
    return decodeText(text, SIZE_MAX);
}

// The scan stops at the first zero or at capacity, whichever comes first: a 4-byte buffer holding
// "abcd" without a zero gives all four characters.
String ClapPlugin::decodeText(char const* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return String();
    }
    size_t const length = strnlen(buffer, capacity);
    // The String constructors used below take the length as an int, so a longer text becomes empty
    // rather than being passed on with a wrapped length.
    if (length == 0 || length > INT32_MAX) {
        return String();
    }
    try {
        // Throws when the bytes are not valid UTF-8. Latin-1 gives a character to each byte value,
        // so the same bytes can be decoded again that way instead of being lost.
        return String(buffer, static_cast<int>(length));
    } catch (base::core::Exception const&) {
        return String(buffer, static_cast<int>(length), base::core::TextEncoding::getLatin1());
    }
}

// `error` is written only when decoding fails; null or valid text leaves it as it was. A caller
// that must tell a bad text from an empty one therefore passes an empty string and checks it
// afterwards.
String ClapPlugin::strictText(char const* text, String* error)
{
    if (text == nullptr) {
        return String();
    }
    try {
        return String(text);
    } catch (base::core::Exception const& e) {
        if (error != nullptr) {
            *error = e.getMessage();
            // A failure must leave a non-empty message, since the returned string is empty in
            // either case.
            if (error->isEmpty()) {
                *error = String("invalid UTF-8");
            }
        }
        return String();
    }
}

void ClapPlugin::openLibrary()
{
    // A named copy, so that the pointer given to init stays valid for the whole call.
    std::string const path = mPath.getStdString();
    // Qualified, because this class's own openLibrary without parameters hides the inherited one.
    mLibraryHandle = Plugin::openLibrary(mPath);
    if (mLibraryHandle == nullptr) {
        throw PluginException(String(
            StringBuilder("Failed to load CLAP plug-in ").append(mPath).append(": ").append(decodeText(dlerror()))));
    }
    // The handle stays open without an entry; the destructor closes it.
    mEntry = static_cast<clap_plugin_entry const*>(dlsym(mLibraryHandle, "clap_entry"));
    if (mEntry == nullptr) {
        throw NotAPluginException();
    }
    // An entry without an init function counts as initialised; only an init that returns false is
    // a failure.
    if (mEntry->init != nullptr && !mEntry->init(path.c_str())) {
        if (mEntry->deinit != nullptr) {
            mEntry->deinit();
        }
        // With the entry cleared, the destructor that open's delete runs finds nothing to
        // deinitialise and does not call into the closed library.
        mEntry = nullptr;
        closeLibrary();
        throw PluginException(String(StringBuilder("Failed to initialized CLAP plug-in ")
                                         .append(mPath)
                                         .append(": clap_plugin_entry->init() returned false")));
    }
    // Factories are asked for only after init has succeeded. Each may come back null, meaning that
    // the library does not offer it; a null plug-in factory makes listing answer false and
    // createInstance answer null.
    mPluginFactory = static_cast<clap_plugin_factory const*>(mEntry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    mInvalidationFactory = mEntry->get_factory(CLAP_PLUGIN_INVALIDATION_FACTORY_ID);
    mPresetDiscoveryFactory = mEntry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID);
    if (mPresetDiscoveryFactory == nullptr) {
        mPresetDiscoveryFactory = mEntry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_DRAFT);
    }
    mStateConverterFactory = mEntry->get_factory(CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID);
}

void ClapPlugin::unloadModule()
{
    // Cleared first, so that deinit runs at most once per load.
    clap_plugin_entry const* entry = mEntry;
    mEntry = nullptr;
    if (entry != nullptr && entry->deinit != nullptr) {
        entry->deinit();
    }
}

PluginApi& ClapPlugin::getPluginApi() const
{
    return ClapPluginApi::get();
}

// True means that the factory could be walked, even if no descriptor qualified or visit ended the
// walk early by returning false. With three descriptors of which the second has no id, visit sees
// the first and the third.
template <class Visit>
bool ClapPlugin::forEachDescriptor(Visit&& visit) const
{
    if (mPluginFactory == nullptr || mPluginFactory->get_plugin_count == nullptr ||
        mPluginFactory->get_plugin_descriptor == nullptr) {
        return false;
    }
    uint32_t const count = mPluginFactory->get_plugin_count(mPluginFactory);
    for (uint32_t index = 0; index < count; ++index) {
        clap_plugin_descriptor const* descriptor = mPluginFactory->get_plugin_descriptor(mPluginFactory, index);
        if (descriptor == nullptr) {
            continue;
        }
        // Checked before the id is looked at, so a descriptor of an incompatible version is logged
        // and passed over without reading more of it.
        if (!clapVersionIsCompatible(descriptor->clap_version)) {
            clap_version const& version = descriptor->clap_version;
            base::core::log(String(), base::core::LogSeverity::Warning,
                            String(StringBuilder("Skip incompatible plugin version: ")
                                       .append(version.major)
                                       .append(".")
                                       .append(version.minor)
                                       .append(".")
                                       .append(version.revision)));
            continue;
        }
        if (descriptor->id == nullptr) {
            continue;
        }
        if (!visit(*descriptor)) {
            break;
        }
    }
    return true;
}

// Appends to `ids` without clearing it, in factory order and with duplicates kept. When the
// factory cannot list, the result is false and `ids` is unchanged.
bool ClapPlugin::getPluginIds(std::vector<String>& ids)
{
    return forEachDescriptor([&](clap_plugin_descriptor const& descriptor) {
        ids.push_back(decodeText(descriptor.id));
        return true;
    });
}

// Null covers both a library that cannot list and an id that is not there. If two descriptors
// share an id, the first one wins.
SmartPtr<PluginMetadata> ClapPlugin::createMetadata(String const& pluginId)
{
    clap_plugin_descriptor const* found = nullptr;
    forEachDescriptor([&](clap_plugin_descriptor const& descriptor) {
        // Compared in decoded form, the form getPluginIds returns, so an id that needed the
        // Latin-1 fallback is still found.
        if (decodeText(descriptor.id) == pluginId) {
            // The reference is to the library's own descriptor, not to a local of the walk, so the
            // pointer outlives the loop.
            found = &descriptor;
            return false;
        }
        return true;
    });
    if (found == nullptr) {
        return nullptr;
    }
    std::vector<String> features;
    for (char const* const* feature = found->features; feature != nullptr && *feature != nullptr; ++feature) {
        features.push_back(decodeText(*feature));
    }
    return SmartPtr<PluginMetadata>(new PluginMetadata(decodeText(found->vendor), decodeText(found->name),
                                                       &ClapPluginApi::get(), decodeText(found->id),
                                                       decodeText(found->version), String(),
                                                       categoriesFromFeatures(*found), features));
}

// The feature array ends with a null pointer and may itself be null. Codes are not merged:
// "audio-effect", "stereo", "analyzer" gives 0, 0.
std::vector<int32_t> ClapPlugin::categoriesFromFeatures(clap_plugin_descriptor const& descriptor)
{
    std::vector<int32_t> categories;
    for (char const* const* feature = descriptor.features; feature != nullptr && *feature != nullptr; ++feature) {
        if (std::strcmp(*feature, "instrument") == 0) {
            categories.push_back(1);
        } else if (std::strcmp(*feature, "audio-effect") == 0 || std::strcmp(*feature, "analyzer") == 0) {
            categories.push_back(0);
        } else if (std::strcmp(*feature, "note-effect") == 0) {
            categories.push_back(2);
        }
    }
    return categories;
}

// Null means that this library, as loaded, cannot make instances. A plug-in that fails while being
// made is reported differently, by the PluginException that ClapPluginInstance::create lets
// through.
SmartPtr<PluginInstance> ClapPlugin::createInstance(PluginInstanceArgs const& args)
{
    if (mPluginFactory == nullptr || mPluginFactory->get_plugin_count == nullptr ||
        mPluginFactory->get_plugin_descriptor == nullptr || mPluginFactory->create_plugin == nullptr) {
        return nullptr;
    }
    // The instance needs a host: libraries loaded without one only list and describe.
    if (mPluginHost == nullptr) {
        return nullptr;
    }
    return ClapPluginInstance::create(*mPluginHost, *this, args);
}
