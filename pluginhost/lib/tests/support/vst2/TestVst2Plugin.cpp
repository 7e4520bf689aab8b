// The project's VST2 test plug-in. One source, several libraries: each library's
// compile definitions choose its behaviour (which entry symbols it exports, what its
// entry returns, whether it is a shell and which ids it lists; a shell's entry makes the
// sub-plug-in that audioMasterCurrentId names). The normal effect has parameters,
// programs with names and, with the program-chunks flag set by a test, an opaque chunk;
// it journals every dispatcher call with the calling thread's name. Tests reach its
// controls and journal through the exported functions of TestVst2Controls.h.

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/vst2/TestVst2Controls.h"
#include "support/vst2/TestVst2Editor.h"
#include "vst2/Vst2Abi.h"

namespace {

constexpr int32_t MAX_PARAMS = 64;
constexpr int32_t MAX_PROGRAMS = 16;

struct Program {
    char name[32];
    float values[MAX_PARAMS];
};

// The AEffect comes first, so the effect pointer is the plug-in object's address.
struct TestEffect {
    AEffect effect;
    audioMasterCallback host;
    TestVst2Controls controls;
    int32_t currentProgram = 0;
    Program programs[MAX_PROGRAMS];
    std::vector<char> chunk;
    std::string journal;
    std::mutex journalMutex;
    int32_t nextShellIndex = 0;
    bool shellListing = false; // a shell's own effect, made with no sub-plug-in id
};

TestEffect* from(AEffect* effect)
{
    return reinterpret_cast<TestEffect*>(effect);
}

#if defined(TEST_VST2_SHELL_ENDLESS)
int32_t shellId(int32_t index)
{
    return index + 1;
}
#elif defined(TEST_VST2_SHELL_EMPTY)
int32_t shellId(int32_t)
{
    return 0;
}
#else
int32_t shellId(int32_t index)
{
    static int32_t const ids[] = {1000, -5, 0};
    return ids[index < 2 ? index : 2];
}
#endif

[[maybe_unused]] intptr_t dispatch(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                   float opt)
{
    TestEffect* plugin = from(effect);
    {
        std::lock_guard<std::mutex> lock(plugin->journalMutex);
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        plugin->journal += std::to_string(opcode) + " " + std::to_string(index) + " " + std::to_string(value) + " " +
                           thread + "\n";
    }
    intptr_t editorAnswer = 0;
    if (testVst2EditorDispatch(effect, plugin->host, opcode, index, value, ptr, opt, editorAnswer)) {
        return editorAnswer;
    }
    switch (opcode) {
    case effClose:
        delete plugin;
        return 1;
    case effSetProgram:
        if (value >= 0 && value < effect->numPrograms && value < MAX_PROGRAMS) {
            plugin->currentProgram = static_cast<int32_t>(value);
        }
        return 0;
    case effGetProgram:
        return plugin->currentProgram;
    case effSetProgramName:
        std::strncpy(plugin->programs[plugin->currentProgram].name, static_cast<char const*>(ptr), 31);
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= MAX_PROGRAMS) {
            return 0;
        }
        std::strcpy(static_cast<char*>(ptr), plugin->programs[index].name);
        return 1;
    case effGetChunk: {
        *static_cast<void**>(ptr) = plugin->controls.chunkAnswerNull ? nullptr : plugin->chunk.data();
        return plugin->controls.chunkAnswerSize != TEST_VST2_STORED_CHUNK_SIZE
                   ? static_cast<intptr_t>(plugin->controls.chunkAnswerSize)
                   : static_cast<intptr_t>(plugin->chunk.size());
    }
    case effSetChunk: {
        char const* bytes = static_cast<char const*>(ptr);
        plugin->chunk.assign(bytes, bytes + value);
        return 1;
    }
    case effGetPlugCategory:
        return plugin->shellListing ? kPlugCategShell : kPlugCategEffect;
    case effShellGetNextPlugin:
        return shellId(plugin->nextShellIndex++);
    case effBeginLoadBank:
        return plugin->controls.beginLoadBankAnswer;
    case effCanDo: {
        char const* text = static_cast<char const*>(ptr);
        int32_t const loading = plugin->controls.presetLoading;
        if (std::strcmp(text, "TonvikPresetFileLoading") == 0) {
            return (loading & TEST_VST2_LOADS_FILES) != 0 ? 1 : -1;
        }
        if (std::strcmp(text, "TonvikPresetContainerFileLoading") == 0) {
            return (loading & TEST_VST2_LOADS_CONTAINERS) != 0 ? 1 : -1;
        }
        return 0;
    }
    case effVendorSpecific: {
        TestVst2Controls& controls = plugin->controls;
        controls.presetLoadCode = index;
        controls.presetLoadName[0] = 0;
        if (index == 0x544E4B01) {
            std::snprintf(controls.presetLoadPath, sizeof controls.presetLoadPath, "%s",
                          reinterpret_cast<char const*>(value));
        } else if (index == 0x544E4B02) {
            auto const* texts = reinterpret_cast<char const* const*>(value);
            std::snprintf(controls.presetLoadPath, sizeof controls.presetLoadPath, "%s", texts[0]);
            std::snprintf(controls.presetLoadName, sizeof controls.presetLoadName, "%s", texts[1]);
        } else {
            return 0;
        }
        // The message fills the host's 128 bytes with no terminating zero when long.
        std::memcpy(ptr, controls.presetLoadMessage, std::min<size_t>(128, std::strlen(controls.presetLoadMessage)));
        return controls.presetLoadAnswer;
    }
    default:
        return 0;
    }
}

[[maybe_unused]] void setParameter(AEffect* effect, int32_t index, float value)
{
    TestEffect* plugin = from(effect);
    if (index >= 0 && index < MAX_PARAMS) {
        plugin->programs[plugin->currentProgram].values[index] = value;
    }
}

[[maybe_unused]] float getParameter(AEffect* effect, int32_t index)
{
    TestEffect* plugin = from(effect);
    if (plugin->controls.parameterOverride != 0.0f) {
        return plugin->controls.parameterOverride;
    }
    return index >= 0 && index < MAX_PARAMS ? plugin->programs[plugin->currentProgram].values[index] : 0.0f;
}

[[maybe_unused]] void processReplacing(AEffect*, float**, float**, int32_t)
{
}

// Effects made through "main" carry version 1201, so tests see which entry ran.
AEffect* makeEffect(audioMasterCallback host, bool oldEntry)
{
#if defined(TEST_VST2_ENTRY_NULL)
    (void)host;
    (void)oldEntry;
    return nullptr;
#elif defined(TEST_VST2_BAD_MAGIC)
    // The host cannot close what is no effect: a static record leaks nothing.
    (void)host;
    (void)oldEntry;
    static AEffect wrong{};
    wrong.magic = 0x50747356;
    wrong.dispatcher = dispatch;
    return &wrong;
#else
    TestEffect* plugin = new TestEffect();
    plugin->host = host;
    plugin->controls.chunkAnswerSize = TEST_VST2_STORED_CHUNK_SIZE;
    plugin->controls.entryCurrentId = host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
    AEffect& effect = plugin->effect;
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatch;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = processReplacing;
    effect.numPrograms = 2;
    effect.numParams = 3;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing;
    effect.uniqueID = 0x54567332; // 'TVs2'
#if defined(TEST_VST2_SHELL) || defined(TEST_VST2_SHELL_EMPTY) || defined(TEST_VST2_SHELL_ENDLESS)
    // A shell's entry makes the sub-plug-in the host asks for, or the shell itself.
    if (plugin->controls.entryCurrentId != 0) {
        effect.uniqueID = static_cast<int32_t>(plugin->controls.entryCurrentId);
    } else {
        plugin->shellListing = true;
    }
#endif
    effect.version = oldEntry ? 1201 : 1200;
    for (int32_t p = 0; p < MAX_PROGRAMS; ++p) {
        std::snprintf(plugin->programs[p].name, sizeof(plugin->programs[p].name), "Program %d", p + 1);
    }
    return &effect;
#endif
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) TestVst2Controls* testVst2Controls(void* effect)
{
    return &from(static_cast<AEffect*>(effect))->controls;
}

__attribute__((visibility("default"))) char const* testVst2Journal(void* effect)
{
    TestEffect* plugin = from(static_cast<AEffect*>(effect));
    std::lock_guard<std::mutex> lock(plugin->journalMutex);
    static thread_local std::string copy;
    copy = plugin->journal;
    return copy.c_str();
}

#if !defined(TEST_VST2_NO_VSTPLUGINMAIN)
__attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    return makeEffect(host, false);
}
#endif

// The older entry name; C++ reserves "main" for the program's entry, so the symbol is
// named through the assembler.
__attribute__((visibility("default"))) AEffect* testVst2OldEntry(audioMasterCallback host) __asm__("main");
AEffect* testVst2OldEntry(audioMasterCallback host)
{
    return makeEffect(host, true);
}

} // extern "C"
