/*
 * Loads a VST3 shared object, takes its class factory and copies the records of the audio module
 * classes into maps that later queries read. load() makes the object and runs open(), which finds
 * the module file, calls the entry functions, obtains the factory interfaces and ends in
 * readClasses(). createInstance() and createMetadata() first settle the class id through
 * resolveClassId(). Teardown runs the other way: factories are released, ModuleExit is called, and
 * only then is the library closed, because the code being called lives inside it.
 */
#include "vst3/Vst3Plugin.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "base/core/LocalFileSystem.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/plugins/NotAPluginException.h"
#include "plugin/plugins/PluginException.h"
#include "plugin/plugins/PluginMetadata.h"
#include "vst3/Vst3PluginApi.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

using ModuleEntryFunction = bool (*)(void*);
using ModuleInitFunction = bool (*)();
using ModuleExitFunction = bool (*)();
using GetPluginFactoryFunction = Steinberg::IPluginFactory* (*)();

// A text field of a factory record, which need not hold a terminating zero.
template <size_t N>
String decodeField(Steinberg::char8 const (&field)[N])
{
    // strnlen stops at N, so a field filled to its last character gives N characters and nothing
    // beyond the array is read.
    return decodePluginString(field, static_cast<int32_t>(strnlen(field, N)));
}

// A successful query adds a reference that passes to the caller; unloadModule() gives it back.
// Null means that the factory does not offer the interface.
template <class Interface>
Interface* queryFactory(Steinberg::IPluginFactory* factory)
{
    void* object = nullptr;
    if (factory->queryInterface(Interface::iid, &object) != Steinberg::kResultOk) {
        return nullptr;
    }
    return static_cast<Interface*>(object);
}

// Answers a reference to the stored record, or to one zero-filled record per Info type whose
// character fields read as empty texts. This spares the callers a test for unknown ids.
template <class Info>
Info const& lookUp(std::map<String, Info> const& infos, String const& classId)
{
    static Info const sEmpty = [] {
        Info info;
        std::memset(static_cast<void*>(&info), 0, sizeof(info));
        return info;
    }();
    auto const found = infos.find(classId);
    return found != infos.end() ? found->second : sEmpty;
}

} // namespace

SmartPtr<Vst3Plugin> Vst3Plugin::load(PluginHost* host, String const& path)
{
    // Not counted until it is loaded: dropping a counted module on the host's main
    // thread would schedule it for a delayed unload instead of releasing it now.
    Vst3Plugin* plugin = new Vst3Plugin(host, path);
    // A throw from open() can leave the module half set up. unloadModule(), run by the destructor,
    // tests each pointer and flag and so undoes just what was reached.
    try {
        plugin->open();
    } catch (...) {
        delete plugin;
        throw;
    }
    return SmartPtr<Vst3Plugin>(plugin);
}

Vst3Plugin::Vst3Plugin(PluginHost* host, String const& path) : Plugin(host, path)
{
}

Vst3Plugin::~Vst3Plugin()
{
    // The host unloads a module before deleting it, but a module that failed to load,
    // or whose last reference went off the main thread, is deleted directly: its
    // factory must still be released before its code goes.
    unloadModule();
    closeLibrary();
}

String Vst3Plugin::getModulePath(String const& path)
{
    base::core::FilePath const filePath = base::core::LocalFileSystem::filePathFromNative(path);
    if (base::core::LocalFileSystem::getInstance().isFile(filePath)) {
        return base::core::LocalFileSystem::filePathToNative(filePath);
    }
    std::vector<String> components;
    path.separate(components, base::core::Char('/'));
    // Five is the length of ".vst3". For "/plugins/Tape.vst3" the last component has 9 characters,
    // and its first 4 give Contents/<ARCHITECTURE_FOLDER>/Tape.so below the bundle. A name shorter
    // than the suffix cannot be cut this way, so the path goes back as it came.
    if (components.empty() || components.back().getLength() < 5) {
        return path;
    }
    String const& bundleName = components.back();
    base::core::FilePath modulePath = filePath;
    modulePath.appendChild("Contents");
    modulePath.appendChild(ARCHITECTURE_FOLDER);
    modulePath.appendChild(String(
        StringBuilder().append(bundleName.substring(0, bundleName.getLength() - 5)).append(".so")));
    return base::core::LocalFileSystem::filePathToNative(modulePath);
}

void Vst3Plugin::open()
{
    String const modulePath = getModulePath(mPath);
    mLibraryHandle = Plugin::openLibrary(modulePath);
    if (mLibraryHandle == nullptr) {
        char const* reason = dlerror();
        throw PluginException(String(
            StringBuilder("Failed to load VST 3 plug-in ")
                .append(mPath)
                .append(": ")
                .append(decodePluginString(reason, reason != nullptr ? static_cast<int32_t>(std::strlen(reason)) : 0))));
    }
    // ModuleEntry is optional: a module without it still counts as entered. A refusal throws
    // before mModuleExitPending is set, so ModuleExit is not called for it.
    if (auto entry = reinterpret_cast<ModuleEntryFunction>(dlsym(mLibraryHandle, "ModuleEntry"))) {
        if (!entry(mLibraryHandle)) {
            throw PluginException(String(StringBuilder("Failed to initialized VST plug-in ")
                                             .append(modulePath)
                                             .append(": ModuleEntry() returned false")));
        }
    }
    // From here on the module counts as entered and is exited when unloaded.
    mModuleExitPending = true;
    if (auto init = reinterpret_cast<ModuleInitFunction>(dlsym(mLibraryHandle, "ModuleInit"))) {
        init();
    }
    auto getFactory = reinterpret_cast<GetPluginFactoryFunction>(dlsym(mLibraryHandle, "GetPluginFactory"));
    // The library is already open and entered here, so this throw relies on load() deleting the
    // object, which runs ModuleExit and closes the library.
    if (getFactory == nullptr) {
        throw NotAPluginException();
    }
    mFactory = getFactory();
    if (mFactory == nullptr) {
        throw PluginException(String("VST 3 entry function returned a null factory"));
    }
    // Either may stay null. Without mFactory2, readClasses() stores no PClassInfo2, and versions
    // and sub-categories read as empty.
    mFactory2 = queryFactory<Steinberg::IPluginFactory2>(mFactory);
    mFactory3 = queryFactory<Steinberg::IPluginFactory3>(mFactory);
    readClasses();
}

void Vst3Plugin::readClasses()
{
    Steinberg::PFactoryInfo factoryInfo;
    std::memset(static_cast<void*>(&factoryInfo), 0, sizeof(factoryInfo));
    mFactory->getFactoryInfo(&factoryInfo);
    // Asked again after every class: nothing forbids a factory to change its count.
    for (Steinberg::int32 index = 0; index < mFactory->countClasses(); ++index) {
        Steinberg::PClassInfo info;
        // Zeroed first, so a record the factory does not fill has an empty category and is skipped
        // below.
        std::memset(static_cast<void*>(&info), 0, sizeof(info));
        mFactory->getClassInfo(index, &info);
        if (strncmp(info.category, AUDIO_MODULE_CLASS, sizeof(info.category)) != 0) {
            continue;
        }
        String const classId = classIdToString(info.cid);
        // A repeated id is listed twice here, while the maps keep only the last record for it.
        // With two entries resolveClassId() no longer picks a default.
        mClassIds.push_back(classId);
        mClassInfos[classId] = info;
        if (mFactory2 != nullptr) {
            Steinberg::PClassInfo2 info2;
            std::memset(static_cast<void*>(&info2), 0, sizeof(info2));
            mFactory2->getClassInfo2(index, &info2);
            mClassInfos2[classId] = info2;
        }
    }
}

String Vst3Plugin::classIdToString(Steinberg::TUID const classId)
{
    char text[33] = {};
    Steinberg::FUID::fromTUID(classId).toString(text);
    return String(text);
}

void Vst3Plugin::unloadModule()
{
    // Cleared before the calls, so that a second unload (the destructor's) does nothing.
    if (Steinberg::IPluginFactory2* factory2 = std::exchange(mFactory2, nullptr)) {
        factory2->release();
    }
    // The factories are objects of the module, so they are released before ModuleExit runs.
    Steinberg::IPluginFactory* factory = std::exchange(mFactory, nullptr);
    if (factory != nullptr) {
        factory->release();
    }
    if (Steinberg::IPluginFactory3* factory3 = std::exchange(mFactory3, nullptr)) {
        factory3->release();
    }
    // The library must still be open for dlsym() to find the function. The handle is tested first,
    // so the flag is cleared only when there is a library to ask.
    if (mLibraryHandle != nullptr && std::exchange(mModuleExitPending, false)) {
        if (auto exit = reinterpret_cast<ModuleExitFunction>(dlsym(mLibraryHandle, "ModuleExit"))) {
            exit();
        }
    }
}

PluginApi& Vst3Plugin::getPluginApi() const
{
    return Vst3PluginApi::getInstance();
}

bool Vst3Plugin::getPluginIds(std::vector<String>& ids)
{
    // Appends; what the caller already has in ids stays.
    ids.insert(ids.end(), mClassIds.begin(), mClassIds.end());
    return true;
}

String Vst3Plugin::resolveClassId(String const& classId) const
{
    // An empty id is replaced only when the module lists exactly one class. With none or several
    // it stays empty, and an id that was given passes through as it is.
    return classId.isEmpty() && mClassIds.size() == 1 ? mClassIds.front() : classId;
}

SmartPtr<PluginInstance> Vst3Plugin::createInstance(PluginInstanceArgs const& args)
{
    PluginInstanceArgs resolved = args;
    resolved.pluginId = resolveClassId(args.pluginId);
    SmartPtr<Vst3PluginInstance> instance(new Vst3PluginInstance(*mPluginHost, *this, resolved));
    // A failure here drops the last reference: the teardown releases what was made.
    instance->initialize();
    return SmartPtr<PluginInstance>(instance.get());
}

SmartPtr<PluginMetadata> Vst3Plugin::createMetadata(String const& classId)
{
    String const id = resolveClassId(classId);
    // emptyAllowed is false, so a class with no matching sub-category word, such as "Delay" alone,
    // is given code 0.
    return SmartPtr<PluginMetadata>(new PluginMetadata(getFactoryVendor(), getClassName(id),
                                                       &Vst3PluginApi::getInstance(), id, getClassVersion(id),
                                                       getCategoryName(id),
                                                       categoriesFromSubCategories(getSubCategories(id), false)));
}

String Vst3Plugin::getClassName(String const& classId) const
{
    return decodeField(lookUp(mClassInfos, classId).name);
}

String Vst3Plugin::getClassVersion(String const& classId) const
{
    return decodeField(lookUp(mClassInfos2, classId).version);
}

String Vst3Plugin::getSubCategoriesText(String const& classId) const
{
    return decodeField(lookUp(mClassInfos2, classId).subCategories);
}

std::vector<String> Vst3Plugin::getSubCategories(String const& classId) const
{
    std::vector<String> words;
    getSubCategoriesText(classId).separate(words, base::core::Char('|'));
    return words;
}

String Vst3Plugin::getCategoryName(String const& classId) const
{
    String const text = getSubCategoriesText(classId);
    std::vector<String> words;
    text.separate(words, base::core::Char('|'));
    StringBuilder joined;
    for (size_t i = 1; i < words.size(); ++i) {
        if (i > 1) {
            joined.append(" / ");
        }
        joined.append(words[i]);
    }
    String const name(joined);
    return name.getLength() == 0 ? text : name;
}

String Vst3Plugin::getFactoryVendor() const
{
    // The factory is null once unloadModule() has run; the vendor then reads as empty.
    if (mFactory == nullptr) {
        return String();
    }
    Steinberg::PFactoryInfo info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    if (mFactory->getFactoryInfo(&info) != Steinberg::kResultOk) {
        return String();
    }
    return decodeField(info.vendor);
}

std::vector<int32_t> Vst3Plugin::categoriesFromSubCategories(std::vector<String> const& subCategories,
                                                             bool emptyAllowed)
{
    std::vector<int32_t> codes;
    // Each matching word adds its own code, so repeats stay: {"Instrument", "Synth"} gives [1, 1]
    // and {"Fx", "Delay"} gives [0]. A word that matches neither test adds nothing.
    for (String const& word : subCategories) {
        if (word.compareToIgnoreCase("instrument") == 0 || word.containsIgnoreCase("synth")) {
            codes.push_back(1);
        } else if (word.compareToIgnoreCase("fx") == 0) {
            codes.push_back(0);
        }
    }
    if (codes.empty() && !emptyAllowed) {
        codes.push_back(0);
    }
    return codes;
}
