// A CLAP library of the tests that offers preset discovery only (no plug-in factory).
// The environment, read by the entry's init, picks what it offers:
//
//   TONVIK_TEST_DISCOVERY      the providers in factory order, comma-separated (default "full"):
//     full       "tonvik.discovery.full": a file type "tpreset", a location inside the
//                plug-in (flags 1), a file location (flags 2) and a sound pack
//     empty      "tonvik.discovery.empty": declares nothing
//     noext      "tonvik.discovery.noext": a file type with the empty extension and the file location
//     nulltexts  "tonvik.discovery.nulltexts": a file type with null description and
//                extension, one whose name is not UTF-8, a location with a null name, a
//                sound pack with only null texts
//     initfalse  "tonvik.discovery.initfalse": declares a file type, then init answers false
//     nodesc     get_descriptor answers null
//     noid novendor badname v0   a descriptor with a null id, a null vendor, a name
//                that is not UTF-8, CLAP version 0.9.0
//     nocreate   "tonvik.discovery.nocreate": create answers null
//   TONVIK_TEST_DISCOVERY_IDS  the factory ids answered: both (default), final, draft, none
//   TONVIK_TEST_DISCOVERY_DIR  the file location the providers declare (default /nonexistent)
//   TONVIK_TEST_DISCOVERY_JOURNAL  a file every call is appended to, one line each:
//     "entry.init <main|other>", "factory.create <id>", "provider.init <id>",
//     "provider.destroy <id>", "provider.get_metadata <id> <kind> <location|null>"
//
// What get_metadata reports depends on the location's file name (the text after its
// last "/"): "nothing" in it: nothing; "error": on_error(5, "Cannot read the preset");
// "false": answers false; "badutf8": a preset whose name and creator are not UTF-8;
// "null": every text callback with null texts; anything else, and the plug-in
// location: every callback once (see reportAll), in their order.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clap/abi/ClapAbi.h"
#include "clap/presetdiscovery/ClapPresetDiscoveryAbi.h"
#include "tests/support/TestPluginJournal.h"

namespace {

std::mutex gMutex;

void journal(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gMutex);
    appendJournalFileLine("TONVIK_TEST_DISCOVERY_JOURNAL", line);
}

std::string environment(char const* name, char const* fallback)
{
    char const* value = getenv(name);
    return value != nullptr ? value : fallback;
}

struct Kind {
    char const* word;
    clap_preset_discovery_provider_descriptor descriptor;
};

constexpr clap_version V = {1, 2, 6};
Kind const kKinds[] = {
    {"full", {V, "tonvik.discovery.full", "Full Provider", "Tonvik Tests"}},
    {"empty", {V, "tonvik.discovery.empty", "Empty Provider", "Tonvik Tests"}},
    {"noext", {V, "tonvik.discovery.noext", "No Extension", "Tonvik Tests"}},
    {"nulltexts", {V, "tonvik.discovery.nulltexts", "Null Texts", "Tonvik Tests"}},
    {"initfalse", {V, "tonvik.discovery.initfalse", "Init False", "Tonvik Tests"}},
    {"nodesc", {V, "tonvik.discovery.nodesc", "", ""}},
    {"noid", {V, nullptr, "No Id", "Tonvik Tests"}},
    {"novendor", {V, "tonvik.discovery.novendor", "No Vendor", nullptr}},
    {"badname", {V, "tonvik.discovery.badname", "Bad\xff", "Tonvik Tests"}},
    {"v0", {{0, 9, 0}, "tonvik.discovery.v0", "Version Zero", "Tonvik Tests"}},
    {"nocreate", {V, "tonvik.discovery.nocreate", "No Create", "Tonvik Tests"}},
};

std::vector<Kind const*> gProviders;
std::string gDirectory;
std::string gIds;

Kind const* kindOf(std::string const& word)
{
    for (Kind const& kind : kKinds) {
        if (word == kind.word) {
            return &kind;
        }
    }
    return nullptr;
}

std::string idOf(Kind const& kind)
{
    return kind.descriptor.id != nullptr ? kind.descriptor.id : "null";
}

struct Provider {
    clap_preset_discovery_provider clap;
    Kind const* kind;
    clap_preset_discovery_indexer const* indexer;
};

Provider& self(clap_preset_discovery_provider const* provider)
{
    return *static_cast<Provider*>(provider->provider_data);
}

bool providerInit(clap_preset_discovery_provider const* provider)
{
    Provider& p = self(provider);
    std::string const word = p.kind->word;
    journal("provider.init " + idOf(*p.kind));
    clap_preset_discovery_indexer const* ix = p.indexer;
    char const* directory = gDirectory.c_str();
    if (word == "full") {
        clap_preset_discovery_filetype const type = {"Test preset", "Presets of the tests", "tpreset"};
        ix->declare_filetype(ix, &type);
        clap_preset_discovery_location const inside = {1, "Factory presets", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
                                                       nullptr};
        ix->declare_location(ix, &inside);
        clap_preset_discovery_location const files = {2, "User presets", CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                                      directory};
        ix->declare_location(ix, &files);
        clap_preset_discovery_soundpack const pack = {3,           "pack1",
                                                      "Pack One",  "The first pack",
                                                      "https://example.com/pack", "Tonvik Tests",
                                                      "/images/pack.png",        1700000000};
        ix->declare_soundpack(ix, &pack);
    } else if (word == "noext") {
        clap_preset_discovery_filetype const type = {"Any", "Files without an extension", ""};
        ix->declare_filetype(ix, &type);
        clap_preset_discovery_location const files = {0, "Files", CLAP_PRESET_DISCOVERY_LOCATION_FILE, directory};
        ix->declare_location(ix, &files);
    } else if (word == "nulltexts") {
        clap_preset_discovery_filetype const type = {"Null", nullptr, nullptr};
        ix->declare_filetype(ix, &type);
        clap_preset_discovery_filetype const bad = {"\xc3(", "ok", "x"};
        ix->declare_filetype(ix, &bad);
        clap_preset_discovery_location const files = {0, nullptr, CLAP_PRESET_DISCOVERY_LOCATION_FILE, directory};
        ix->declare_location(ix, &files);
        clap_preset_discovery_soundpack const pack = {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
        ix->declare_soundpack(ix, &pack);
    } else if (word == "initfalse") {
        clap_preset_discovery_filetype const type = {"Dropped", "declared before failing", "dropped"};
        ix->declare_filetype(ix, &type);
        return false;
    }
    return true;
}

void providerDestroy(clap_preset_discovery_provider const* provider)
{
    Provider* p = &self(provider);
    journal("provider.destroy " + idOf(*p->kind));
    delete p;
}

using Receiver = clap_preset_discovery_metadata_receiver;

void reportAll(Receiver const* r, bool inside, std::string const& fileName)
{
    if (inside) {
        r->begin_preset(r, "Init", "init");
    } else {
        r->begin_preset(r, fileName.c_str(), nullptr);
    }
    clap_universal_plugin_id const clap = {"clap", "tonvik.test.effect"};
    r->add_plugin_id(r, &clap);
    clap_universal_plugin_id const vst3 = {"vst3", "{01234567-89ab-cdef-0123-456789abcdef}"};
    r->add_plugin_id(r, &vst3);
    r->set_soundpack_id(r, "pack1");
    r->set_flags(r, 3);
    r->add_creator(r, "Ada");
    r->set_description(r, "A test preset");
    r->set_timestamps(r, 1700000000, 1700000001);
    r->add_feature(r, "bass");
    r->add_extra_info(r, "mood", "dark");
    if (inside) {
        r->begin_preset(r, "Second", "second");
    }
}

bool providerGetMetadata(clap_preset_discovery_provider const* provider, uint32_t kind, char const* location,
                         Receiver const* r)
{
    Provider& p = self(provider);
    journal("provider.get_metadata " + idOf(*p.kind) + " " + std::to_string(kind) + " " +
            (location != nullptr ? location : "null"));
    std::string const path = location != nullptr ? location : "";
    std::string const fileName = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (location == nullptr) {
        reportAll(r, true, fileName);
    } else if (fileName.find("nothing") != std::string::npos) {
    } else if (fileName.find("error") != std::string::npos) {
        r->on_error(r, 5, "Cannot read the preset");
    } else if (fileName.find("false") != std::string::npos) {
        return false;
    } else if (fileName.find("badutf8") != std::string::npos) {
        r->begin_preset(r, "\xff\xfe", "key");
        r->add_creator(r, "\xc3");
    } else if (fileName.find("null") != std::string::npos) {
        r->on_error(r, -1, nullptr);
        r->begin_preset(r, nullptr, nullptr);
        clap_universal_plugin_id const none = {nullptr, nullptr};
        r->add_plugin_id(r, &none);
        r->add_plugin_id(r, nullptr);
        r->set_soundpack_id(r, nullptr);
        r->add_creator(r, nullptr);
        r->set_description(r, nullptr);
        r->add_feature(r, nullptr);
        r->add_extra_info(r, nullptr, nullptr);
    } else {
        reportAll(r, false, fileName);
    }
    return true;
}

void const* providerGetExtension(clap_preset_discovery_provider const*, char const*)
{
    return nullptr;
}

uint32_t factoryCount(clap_preset_discovery_factory const*)
{
    return static_cast<uint32_t>(gProviders.size());
}

clap_preset_discovery_provider_descriptor const* factoryGetDescriptor(clap_preset_discovery_factory const*,
                                                                     uint32_t index)
{
    if (index >= gProviders.size() || std::strcmp(gProviders[index]->word, "nodesc") == 0) {
        return nullptr;
    }
    return &gProviders[index]->descriptor;
}

clap_preset_discovery_provider const* factoryCreate(clap_preset_discovery_factory const*,
                                                    clap_preset_discovery_indexer const* indexer,
                                                    char const* providerId)
{
    journal(std::string("factory.create ") + (providerId != nullptr ? providerId : "null"));
    for (Kind const* kind : gProviders) {
        if (kind->descriptor.id == nullptr || providerId == nullptr ||
            std::strcmp(kind->descriptor.id, providerId) != 0) {
            continue;
        }
        if (std::strcmp(kind->word, "nocreate") == 0) {
            return nullptr;
        }
        auto* p = new Provider{{&kind->descriptor, nullptr, providerInit, providerDestroy, providerGetMetadata,
                                providerGetExtension},
                               kind,
                               indexer};
        p->clap.provider_data = p;
        return &p->clap;
    }
    return nullptr;
}

clap_preset_discovery_factory const kFactory = {factoryCount, factoryGetDescriptor, factoryCreate};

bool entryInit(char const*)
{
    journal(std::string("entry.init ") + (syscall(SYS_gettid) == getpid() ? "main" : "other"));
    gProviders.clear();
    std::string const list = environment("TONVIK_TEST_DISCOVERY", "full");
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        size_t const comma = list.find(',', start);
        std::string const word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (Kind const* kind = kindOf(word)) {
            gProviders.push_back(kind);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    gDirectory = environment("TONVIK_TEST_DISCOVERY_DIR", "/nonexistent");
    gIds = environment("TONVIK_TEST_DISCOVERY_IDS", "both");
    return true;
}

void entryDeinit()
{
}

void const* entryGetFactory(char const* id)
{
    std::string const name = id;
    bool const final = gIds == "both" || gIds == "final";
    bool const draft = gIds == "both" || gIds == "draft";
    if ((final && name == CLAP_PRESET_DISCOVERY_FACTORY_ID) || (draft && name == CLAP_PRESET_DISCOVERY_FACTORY_ID_DRAFT)) {
        return &kFactory;
    }
    return nullptr;
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) extern clap_plugin_entry const clap_entry;
clap_plugin_entry const clap_entry = {CLAP_HOST_VERSION, entryInit, entryDeinit, entryGetFactory};
}
