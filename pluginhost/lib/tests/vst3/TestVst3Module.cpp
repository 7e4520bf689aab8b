// A VST3 module for the module loading tests: a factory that lists two audio module
// classes around a controller class, with the variants the loader must tell apart:
//   TEST_VST3_ENTRY_FALSE   "ModuleEntry" refuses
//   TEST_VST3_NULL_FACTORY  "GetPluginFactory" answers null
//   TEST_VST3_PLAIN         no "ModuleEntry" nor "ModuleInit", a factory without the
//                           extended class information and one audio module class
// It counts its entry and exit calls; "testVst3ModuleCounts" reads them.
#include <cstring>

#include "pluginterfaces/base/ipluginbase.h"

using namespace Steinberg;

namespace {

// Plain counters that belong to one loaded image of the module. They keep growing until the image
// is unloaded, so a test that loads twice without a real unload sees the sum.
int sEntries = 0;
int sInits = 0;
int sExits = 0;
int sFactoryCalls = 0;

struct ClassSpec {
    TUID cid;
    char const* category;
    char const* name;
    char const* subCategories;
    char const* version;
};

// The controller sits between the audio classes on purpose for filtering: "Test Delay" is the
// second audio class but has factory index 2, so a loader that skips the controller has to keep
// the factory's index and not its own running count.
ClassSpec const sClasses[] = {
    {INLINE_UID(0x01234567, 0x89ABCDEF, 0x00112233, 0x44556677), "Audio Module Class", "Test Synth",
     "Instrument|Synth|Sampler", "1.2.3"},
    {INLINE_UID(0x0C0C0C0C, 0x0C0C0C0C, 0x0C0C0C0C, 0x0C0C0C0C), "Component Controller Class", "Test Controller", "",
     "1.2.3"},
    {INLINE_UID(0xFEDCBA98, 0x76543210, 0xA0B0C0D0, 0xE0F00010), "Audio Module Class", "Test Delay", "Fx|Delay|Tape",
     "0.9"},
};

#ifdef TEST_VST3_PLAIN
// Lists just "Test Synth". The index checks below rely on this number alone, so it must not exceed
// the entries in sClasses.
constexpr int32 CLASS_COUNT = 1;
#else
constexpr int32 CLASS_COUNT = 3;
#endif

// Cuts text longer than capacity - 1 and terminates it in every case, which strncpy alone does not
// do. Shorter text leaves the rest of the field zeroed. The capacity must be at least 1, or the
// subtraction wraps around.
void copyText(char8* destination, char const* text, size_t capacity)
{
    std::strncpy(destination, text, capacity - 1);
    destination[capacity - 1] = 0;
}

// Both variants derive from IPluginFactory2. The plain one hides the extended interface only by
// refusing its id in queryInterface.
class Factory : public IPluginFactory2 {
public:
    tresult PLUGIN_API queryInterface(TUID const iid, void** object) override
    {
        // One pointer can answer all these ids because the interfaces form a single inheritance
        // chain.
        bool const known = FUnknownPrivate::iidEqual(iid, FUnknown_iid) ||
                           FUnknownPrivate::iidEqual(iid, IPluginFactory_iid)
#ifndef TEST_VST3_PLAIN
                           || FUnknownPrivate::iidEqual(iid, IPluginFactory2_iid)
#endif
            ;
        *object = known ? this : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    // The factory is a static object, so the count is fixed and release destroys nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        *info = PFactoryInfo("Tonvik Tests", "https://tonvik.invalid", "tests@tonvik.invalid", PFactoryInfo::kNoFlags);
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return CLASS_COUNT; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index < 0 || index >= CLASS_COUNT) {
            return kInvalidArgument;
        }
        ClassSpec const& spec = sClasses[index];
        std::memcpy(info->cid, spec.cid, sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, spec.category, sizeof(info->category));
        copyText(info->name, spec.name, sizeof(info->name));
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString, FIDString, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (index < 0 || index >= CLASS_COUNT) {
            return kInvalidArgument;
        }
        ClassSpec const& spec = sClasses[index];
        std::memcpy(info->cid, spec.cid, sizeof(TUID));
        copyText(info->category, spec.category, sizeof(info->category));
        copyText(info->name, spec.name, sizeof(info->name));
        copyText(info->subCategories, spec.subCategories, sizeof(info->subCategories));
        // Differs from the vendor in getFactoryInfo, so a test can tell which of the two the
        // loader took.
        copyText(info->vendor, "Class Vendor", sizeof(info->vendor));
        copyText(info->version, spec.version, sizeof(info->version));
        return kResultOk;
    }
};

Factory sFactory;

} // namespace

extern "C" {

#ifndef TEST_VST3_PLAIN
__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    // Counted before the answer, so a refused entry still shows up in the counts.
    ++sEntries;
#ifdef TEST_VST3_ENTRY_FALSE
    return false;
#else
    return true;
#endif
}

// Exported beside "ModuleEntry" with its own counter, so the counts reveal which of the two a
// loader called.
__attribute__((visibility("default"))) bool ModuleInit()
{
    ++sInits;
    return true;
}
#endif

// Stays exported in the plain variant too, which therefore has an exit without an entry.
__attribute__((visibility("default"))) bool ModuleExit()
{
    ++sExits;
    return true;
}

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    ++sFactoryCalls;
#ifdef TEST_VST3_NULL_FACTORY
    return nullptr;
#else
    return &sFactory;
#endif
}

// Entry, init, factory and exit calls so far.
__attribute__((visibility("default"))) void testVst3ModuleCounts(int* counts)
{
    // The caller provides room for four ints. The order is that of a normal load and unload, not
    // that of the variables above.
    counts[0] = sEntries;
    counts[1] = sInits;
    counts[2] = sFactoryCalls;
    counts[3] = sExits;
}

} // extern "C"
