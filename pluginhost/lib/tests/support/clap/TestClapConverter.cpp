// A CLAP library of the tests that offers state converters and no plug-ins. Its
// factory lists, in this order:
//   index 0  null                      index 1  CLAP major version 0
//   index 2  no id                     "tonvik.test.nocreate"  create answers null
//   "tonvik.test.nodesc"  create answers a converter without a descriptor
//   "tonvik.test.map" twice (names "Map" and "Duplicate"): vst2 "1234" to clap
//        "tonvik.test.effect"; the state becomes "mapped:" and the source's bytes; a
//        value v of parameter p becomes 0.5 * v + 0.25 of parameter p + 100
//   "tonvik.test.fail"   vst3 to clap: writes a few bytes, then fails with the text
//        "the state is broken"; values fail
//   "tonvik.test.split"  clap to clap: values below 0.55 go to parameter 1, others to 2
//   "tonvik.test.badtext"  clap to clap: a name that is not UTF-8, no description or vendor
//   "tonvik.test.badabi"   "au" to clap
//   "tonvik.test.nullread" / "tonvik.test.nullwrite"  clap to clap: one read (write)
//        with a null buffer, then success
//   "tonvik.test.badvst3"  copies clap to vst3 "not-a-class-id", which no file can name
//   "tonvik.test.copy.<src>.<dst>" for src, dst in clap, vst2, vst3: copies the state's
//        bytes in pieces of 7; ids: clap "tonvik.test.effect", vst2 "1234", vst3
//        "{ABCDEF01-2345-6789-ABCD-EF0123456789}"
// Built with TEST_CLAP_CONVERTER_EMPTY its factory lists nothing.
//
// Destroying a converter prints "converter.destroy <id> <name>" and the entry's deinit
// "entry.deinit" on standard output, so that tests see the order of both.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clap/abi/ClapAbi.h"
#include "clap/stateconverter/ClapStateConverterAbi.h"

namespace {

constexpr clap_version V1 = {1, 2, 6};
int gMapsMade = 0; // "tonvik.test.map" converters made since the entry's init
constexpr char const* CLAP_ID = "tonvik.test.effect";
constexpr char const* VST2_ID = "1234";
constexpr char const* VST3_ID = "{ABCDEF01-2345-6789-ABCD-EF0123456789}";

enum class Kind { Map, Fail, Split, Copy, NullRead, NullWrite };

struct Entry {
    clap_plugin_state_converter_descriptor descriptor;
    Kind kind;
    bool createsNull = false;
    bool noDescriptor = false;
};

char const* idFor(char const* abi)
{
    return strcmp(abi, "clap") == 0 ? CLAP_ID : strcmp(abi, "vst2") == 0 ? VST2_ID : VST3_ID;
}

clap_plugin_state_converter_descriptor describe(clap_version version, char const* srcAbi, char const* srcId,
                                                char const* dstAbi, char const* dstId, char const* id,
                                                char const* name, char const* vendor = "Tonvik Tests",
                                                char const* description = "a test converter")
{
    return {version, {srcAbi, srcId}, {dstAbi, dstId}, id, name, vendor, "1.0", description};
}

std::vector<std::string>& copyIds()
{
    static std::vector<std::string> ids;
    return ids;
}

std::vector<Entry> makeEntries()
{
    std::vector<Entry> entries;
    entries.push_back({describe(clap_version{0, 1, 0}, "clap", CLAP_ID, "clap", CLAP_ID, "tonvik.test.old", "Old"),
                       Kind::Map});
    entries.push_back({describe(V1, "clap", CLAP_ID, "clap", CLAP_ID, nullptr, "No id"), Kind::Map});
    entries.push_back({describe(V1, "clap", CLAP_ID, "clap", CLAP_ID, "tonvik.test.nocreate", "No create"), Kind::Map,
                       true});
    entries.push_back({describe(V1, "clap", CLAP_ID, "clap", CLAP_ID, "tonvik.test.nodesc", "No descriptor"),
                       Kind::Map, false, true});
    entries.push_back({describe(V1, "vst2", VST2_ID, "clap", CLAP_ID, "tonvik.test.map", "Map"), Kind::Map});
    entries.push_back({describe(V1, "vst2", VST2_ID, "clap", CLAP_ID, "tonvik.test.map", "Duplicate"), Kind::Map});
    entries.push_back({describe(V1, "vst3", VST3_ID, "clap", CLAP_ID, "tonvik.test.fail", "Fail"), Kind::Fail});
    entries.push_back({describe(V1, "clap", "tonvik.test.old", "clap", "tonvik.test.new", "tonvik.test.split", "Split"),
                       Kind::Split});
    entries.push_back(
        {describe(V1, "clap", CLAP_ID, "clap", CLAP_ID, "tonvik.test.badtext", "Bad\xff", nullptr, nullptr), Kind::Map});
    entries.push_back({describe(V1, "au", "x", "clap", CLAP_ID, "tonvik.test.badabi", "Bad ABI"), Kind::Copy});
    entries.push_back({describe(V1, "clap", CLAP_ID, "clap", CLAP_ID, "tonvik.test.nullread", "Null read"),
                       Kind::NullRead});
    entries.push_back({describe(V1, "clap", CLAP_ID, "clap", CLAP_ID, "tonvik.test.nullwrite", "Null write"),
                       Kind::NullWrite});
    entries.push_back({describe(V1, "clap", CLAP_ID, "vst3", "not-a-class-id", "tonvik.test.badvst3", "Bad VST3 id"),
                       Kind::Copy});
    char const* const abis[] = {"clap", "vst2", "vst3"};
    copyIds().reserve(9);
    for (char const* src : abis) {
        for (char const* dst : abis) {
            copyIds().push_back(std::string("tonvik.test.copy.") + src + "." + dst);
            entries.push_back({describe(V1, src, idFor(src), dst, idFor(dst), copyIds().back().c_str(), "Copy"),
                               Kind::Copy});
        }
    }
    return entries;
}

std::vector<Entry>& entries()
{
    static std::vector<Entry> list = makeEntries();
    return list;
}

Entry const& entryOf(clap_plugin_state_converter const* converter)
{
    return *static_cast<Entry const*>(converter->converter_data);
}

void destroy(clap_plugin_state_converter* converter)
{
    Entry const& entry = entryOf(converter);
    printf("converter.destroy %s %s\n", entry.descriptor.id, entry.descriptor.name);
    fflush(stdout);
    delete converter;
}

std::string readAll(clap_istream const* src)
{
    std::string bytes;
    char piece[7];
    for (;;) {
        int64_t const got = src->read(src, piece, sizeof piece);
        if (got <= 0) {
            return bytes;
        }
        bytes.append(piece, static_cast<size_t>(got));
    }
}

bool writeAll(clap_ostream const* dst, std::string const& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        size_t const piece = std::min<size_t>(7, bytes.size() - done);
        int64_t const wrote = dst->write(dst, bytes.data() + done, piece);
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool convertState(clap_plugin_state_converter* converter, clap_istream const* src, clap_ostream const* dst,
                  char* error, size_t errorSize)
{
    switch (entryOf(converter).kind) {
    case Kind::Map:
        return writeAll(dst, "mapped:" + readAll(src));
    case Kind::Fail:
        writeAll(dst, "partial");
        snprintf(error, errorSize, "%s", "the state is broken");
        return false;
    case Kind::NullRead:
        src->read(src, nullptr, 4);
        return true;
    case Kind::NullWrite:
        dst->write(dst, nullptr, 4);
        return true;
    default:
        return writeAll(dst, readAll(src));
    }
}

bool convertNormalizedValue(clap_plugin_state_converter* converter, clap_id srcId, double value, clap_id* dstId,
                            double* dstValue)
{
    switch (entryOf(converter).kind) {
    case Kind::Map:
        *dstId = srcId + 100;
        *dstValue = 0.5 * value + 0.25;
        return true;
    case Kind::Split:
        *dstId = value < 0.55 ? 1 : 2;
        *dstValue = value;
        return true;
    case Kind::Copy:
        *dstId = srcId;
        *dstValue = value;
        return true;
    default:
        return false;
    }
}

bool convertPlainValue(clap_plugin_state_converter*, clap_id, double, clap_id*, double*)
{
    return false;
}

uint32_t count(clap_plugin_state_converter_factory const*)
{
#ifdef TEST_CLAP_CONVERTER_EMPTY
    return 0;
#else
    return static_cast<uint32_t>(entries().size()) + 1; // index 0 is null
#endif
}

clap_plugin_state_converter_descriptor const* getDescriptor(clap_plugin_state_converter_factory const*,
                                                            uint32_t index)
{
    if (index == 0 || index > entries().size()) {
        return nullptr;
    }
    return &entries()[index - 1].descriptor;
}

clap_plugin_state_converter* create(clap_plugin_state_converter_factory const*, char const* id)
{
    // The last listed of an id is made: the duplicate's name tells the two apart.
    Entry const* found = nullptr;
    for (Entry const& entry : entries()) {
        if (entry.descriptor.id != nullptr && strcmp(entry.descriptor.id, id) == 0) {
            found = &entry;
        }
    }
    if (found == nullptr || found->createsNull) {
        return nullptr;
    }
    // The first "tonvik.test.map" asked for is the first listed, the next the duplicate.
    if (strcmp(id, "tonvik.test.map") == 0 && gMapsMade++ % 2 == 0) {
        found = &entries()[4];
    }
    return new clap_plugin_state_converter{found->noDescriptor ? nullptr : &found->descriptor,
                                           const_cast<Entry*>(found),
                                           destroy,
                                           convertState,
                                           convertNormalizedValue,
                                           convertPlainValue};
}

clap_plugin_state_converter_factory const kFactory = {count, getDescriptor, create};

bool entryInit(char const*)
{
    gMapsMade = 0;
    return true;
}

void entryDeinit()
{
    printf("entry.deinit\n");
    fflush(stdout);
}

void const* entryGetFactory(char const* id)
{
    return strcmp(id, CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) extern clap_plugin_entry const clap_entry;
clap_plugin_entry const clap_entry = {CLAP_HOST_VERSION, entryInit, entryDeinit, entryGetFactory};
}
