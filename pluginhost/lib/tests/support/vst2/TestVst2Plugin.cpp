// The project's VST2 test plug-in. One source, several libraries: each library's
// compile definitions choose its behaviour (which entry symbols it exports, what its
// entry returns, whether it is a shell and which ids it lists; a shell's entry makes the
// sub-plug-in that audioMasterCurrentId names). The normal effect has parameters,
// programs with names and, with the program-chunks flag set by a test, an opaque chunk;
// it journals every dispatcher call with the calling thread's name. Tests reach its
// controls and journal through the exported functions of TestVst2Controls.h.
//
// hang=entry|open|mainson|startprocess|process (a configuration key) makes that call never
// return: the entry, effOpen, effMainsChanged(1), effStartProcess or every audio call.
// The plug-in first adds "hang <call>" to its events and to the file TONVIK_TEST_VST2_JOURNAL
// names (for a plug-in in another process), then sleeps in pause() for good, using no CPU.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/vst2/TestVst2Controls.h"
#include "support/vst2/TestVst2Editor.h"
#include "tests/support/TestPluginJournal.h"
#include "vst2/Vst2Abi.h"

namespace {

// Bounds the stored values, not the count the effect reports. With params=100 the effect announces
// 100 parameters, but setParameter drops indexes 64 to 99 and getParameter finds nothing stored
// for them.
constexpr int32_t MAX_PARAMS = 64;
// Size of the program array. The configured program count may be larger, so code that indexes the
// array checks against this bound too.
constexpr int32_t MAX_PROGRAMS = 16;

struct Program {
    char name[32];
    float values[MAX_PARAMS];
};

// What testVst2Configure or TEST_VST2_CONFIG asked for (see TestVst2Controls.h).
struct Config {
    // The defaults here are what an effect gets for a key its configuration text does not give.
    int32_t inputs = 2;
    int32_t outputs = 2;
    // One character per pin: 'S' is a stereo pair taking two channels, any other character a
    // single channel. Empty means the pin questions are answered with 0.
    std::string inputPins;
    std::string outputPins;
    int32_t flags = effFlagsCanReplacing;
    intptr_t tail = 0;
    int32_t delay = 0;
    // Kept apart from the text so that "name=" gives an effect with an empty name, while no name
    // key at all gives the default one.
    bool hasName = false;
    std::string name;
    int32_t category = kPlugCategEffect;
    int32_t params = 3;
    int32_t programs = 2;
    int32_t id = 0x54567332; // 'TVs2'
    std::vector<std::string> canDo;
    std::vector<int32_t> notAutomatable;
    // -1 matches no real parameter index, so no parameter has a fixed value unless the
    // configuration names one.
    int32_t valueIndex = -1;
    float value = 0.0f;
    bool properties = false;
    // 0 stands for "not configured"; effGetVendorVersion then answers 4321.
    intptr_t version = 0;
    bool quiet = false; // nothing journaled: a no-op plug-in that allocates nothing, reads little
    bool ownThread = false; // effOpen asks the host from a thread of the plug-in's own
    std::string hang;       // the call that never returns (see the top of the file)
};

// Guards the two variables below, which testVst2Configure writes and readConfig reads.
std::mutex sConfigMutex;
std::string sConfigText;
// Tells a configured empty text, which means plain defaults, from no configuration at all, which
// lets the environment variable decide.
bool sConfigured = false;

// Keeps empty parts: "1||4" gives "1", "" and "4", and an empty text gives one empty part. Callers
// must cope with that.
std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The comparison includes the end of the text: after a trailing separator, start equals the
    // size and one last empty part is added.
    while (start <= text.size()) {
        std::size_t const end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

// Parses "key=value;key=value" into a Config. makeEffect calls it once per effect, so a later
// change of the text leaves existing effects as they are. Unknown keys are ignored and a repeated
// key overwrites the earlier one, except noauto, whose indexes add up.
[[maybe_unused]] Config readConfig()
{
    std::string text;
    {
        // The lock covers only the copy of the text; the parsing below works on the local string.
        std::lock_guard<std::mutex> lock(sConfigMutex);
        if (sConfigured) {
            text = sConfigText;
        } else if (char const* env = std::getenv("TEST_VST2_CONFIG")) {
            text = env;
        }
    }
    Config config;
    for (std::string const& pair : split(text, ';')) {
        std::size_t const equals = pair.find('=');
        // Skips parts without '=', among them the empty part that an empty text or a trailing ';'
        // produces.
        if (equals == std::string::npos) {
            continue;
        }
        // Only the first '=' separates, so a value may itself contain '=', but not ';', which has
        // already split the text.
        std::string const key = pair.substr(0, equals);
        std::string const value = pair.substr(equals + 1);
        // Base 10 only: an id must be written in decimal, since "0x10" reads as 0, as does text
        // that is no number. The textual keys ignore this result.
        long const number = std::strtol(value.c_str(), nullptr, 10);
        if (key == "in") {
            config.inputs = static_cast<int32_t>(number);
        } else if (key == "out") {
            config.outputs = static_cast<int32_t>(number);
        } else if (key == "inpins") {
            config.inputPins = value;
        } else if (key == "outpins") {
            config.outputPins = value;
        } else if (key == "flags") {
            config.flags = static_cast<int32_t>(number);
        } else if (key == "tail") {
            config.tail = static_cast<intptr_t>(number);
        } else if (key == "delay") {
            config.delay = static_cast<int32_t>(number);
        } else if (key == "name") {
            config.hasName = true;
            config.name = value;
        } else if (key == "category") {
            config.category = static_cast<int32_t>(number);
        } else if (key == "params") {
            config.params = static_cast<int32_t>(number);
        } else if (key == "programs") {
            config.programs = static_cast<int32_t>(number);
        } else if (key == "id") {
            config.id = static_cast<int32_t>(number);
        } else if (key == "cando") {
            config.canDo = split(value, '|');
        } else if (key == "noauto") {
            // "noauto=0|2" marks parameters 0 and 2. An empty entry reads as 0, so "noauto=" marks
            // parameter 0.
            for (std::string const& index : split(value, '|')) {
                config.notAutomatable.push_back(static_cast<int32_t>(std::strtol(index.c_str(), nullptr, 10)));
            }
        } else if (key == "value") {
            // The form is "index:value". For "3:0.5", strtol stops at the colon and gives 3, and
            // the rest gives 0.5. Without a colon the value is 0.
            std::size_t const colon = value.find(':');
            config.valueIndex = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
            std::string const v = colon == std::string::npos ? std::string() : value.substr(colon + 1);
            config.value = v == "nan" ? std::nanf("") : std::strtof(v.c_str(), nullptr);
        } else if (key == "props") {
            config.properties = number != 0;
        } else if (key == "ownthread") {
            config.ownThread = number != 0;
        } else if (key == "quiet") {
            config.quiet = number != 0;
        } else if (key == "version") {
            config.version = static_cast<intptr_t>(number);
        } else if (key == "hang") {
            config.hang = value;
        }
    }
    return config;
}

// The AEffect comes first, so the effect pointer is the plug-in object's address.
struct TestEffect {
    AEffect effect;
    audioMasterCallback host;
    // Tests hold a pointer to this member through testVst2Controls, so it is gone once effClose
    // has deleted the effect.
    TestVst2Controls controls;
    // Indexes programs without further checks wherever it is used; effSetProgram, the one place
    // that changes it, keeps it in range.
    int32_t currentProgram = 0;
    Program programs[MAX_PROGRAMS];
    // The bytes of the last effSetChunk. effGetChunk hands out their address, which holds only
    // until the next effSetChunk or effClose.
    std::vector<char> chunk;
    std::string journal;
    std::mutex journalMutex;
    int32_t nextShellIndex = 0;
    bool shellListing = false; // a shell's own effect, made with no sub-plug-in id
    // Set once in makeEffect and only read afterwards, which is why it is read without a lock.
    Config config;
    std::string calls;  // under journalMutex
    std::string events; // under journalMutex
};

TestEffect* from(AEffect* effect)
{
    return reinterpret_cast<TestEffect*>(effect);
}

#if defined(TEST_VST2_SHELL_ENDLESS)
// Answers 1, 2, 3 and so on without reaching the 0 that ends a shell's list, so the host has to
// stop by itself.
int32_t shellId(int32_t index)
{
    return index + 1;
}
#elif defined(TEST_VST2_SHELL_EMPTY)
int32_t shellId(int32_t)
{
    // The very first answer ends the list: a shell with nothing in it.
    return 0;
}
#else
int32_t shellId(int32_t index)
{
    static int32_t const ids[] = {1000, -5, 0};
    // Lists 1000, then the negative id -5, then 0 for each later call. Clamping to 2 keeps the
    // growing counter inside the array.
    return ids[index < 2 ? index : 2];
}
#endif

// Appends one line to the log chosen by the member pointer, either calls or events. The lock is
// needed because the audio thread, the plug-in's own thread and the reading test may meet here.
void note(TestEffect* plugin, std::string TestEffect::*log, std::string const& line)
{
    if (plugin->config.quiet) {
        return;
    }
    std::lock_guard<std::mutex> lock(plugin->journalMutex);
    (plugin->*log) += line + "\n";
}

// A plug-in stuck for good in the host's call when the configuration names it; journaled
// first so that a test can wait for the moment the call is stuck.
void hangIfAsked(TestEffect* plugin, char const* call)
{
    // The default empty string equals none of the call names, so an unconfigured effect passes
    // straight through.
    if (plugin->config.hang != call) {
        return;
    }
    // A quiet plug-in skips this line but still makes the file journal call below.
    note(plugin, &TestEffect::events, std::string("hang ") + call);
    appendJournalFileLine("TONVIK_TEST_VST2_JOURNAL", std::string("hang ") + call);
    // pause() returns after a signal handler has run, so the loop puts the thread back to sleep.
    for (;;) {
        pause();
    }
}

intptr_t askHost(TestEffect* plugin, char const* where, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                 float opt)
{
    // During the entry the effect is not handed out yet: the host sees a null effect.
    AEffect* effect = std::strcmp(where, "entry") == 0 ? nullptr : &plugin->effect;
    // Called with journalMutex free: the host may call back into the dispatcher, which locks that
    // mutex, and a second lock on the same thread would deadlock.
    intptr_t const answer = plugin->host(effect, opcode, index, value, ptr, opt);
    std::string line = std::string(where) + " " + std::to_string(opcode) + " ";
    // The answer is a pointer, which says nothing stable in a log. The line gets 0 for null, or 1
    // with the tempo and flags, so 120 bpm with flags 1024 ends in "1 120 1024".
    if (opcode == audioMasterGetTime) {
        line += answer == 0 ? "0" : "1";
        if (answer != 0) {
            auto const* info = reinterpret_cast<VstTimeInfo const*>(answer);
            char text[64];
            std::snprintf(text, sizeof text, " %g %d", info->tempo, info->flags);
            line += text;
        }
    } else {
        line += std::to_string(answer);
    }
    note(plugin, &TestEffect::calls, line);
    return answer;
}

// The fixed questions of TestVst2Controls.h.
void askAll(TestEffect* plugin, char const* where)
{
    // The order is fixed, so each round adds six lines to the calls log, all starting with the
    // same place name.
    for (int32_t opcode : {audioMasterVersion, audioMasterCurrentId, audioMasterGetTime, audioMasterGetSampleRate,
                           audioMasterGetBlockSize, audioMasterGetCurrentProcessLevel}) {
        askHost(plugin, where, opcode, 0, 0, nullptr, 0.0f);
    }
}

bool isListed(std::vector<int32_t> const& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Here index is a channel, not a pin number. With pins "SM", channel 0 answers "Pair 0" and
// channel 2 "Single 2"; channel 1 lies inside the pair and gets 0, as does a channel past the last
// pin.
intptr_t pinProperties(std::string const& pins, int32_t index, void* ptr)
{
    // Pin i describes the channel where the pins before it end.
    int32_t channel = 0;
    for (char const pin : pins) {
        if (channel == index) {
            auto* properties = static_cast<VstPinProperties*>(ptr);
            std::snprintf(properties->label, sizeof properties->label, "%s %d", pin == 'S' ? "Pair" : "Single", index);
            properties->flags = kVstPinIsActive | (pin == 'S' ? kVstPinIsStereo : 0);
            return 1;
        }
        channel += pin == 'S' ? 2 : 1;
    }
    return 0;
}

[[maybe_unused]] intptr_t dispatch(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                   float opt)
{
    // A call is journaled first, then offered to the editor hook, and reaches the switch only if
    // the hook declines it.
    TestEffect* plugin = from(effect);
    if (!plugin->config.quiet) {
        // The lock ends with this block. The cases below lock the same mutex through note, and
        // effClose destroys it, so it must not still be held there.
        std::lock_guard<std::mutex> lock(plugin->journalMutex);
        char thread[16] = {};
        // 16 bytes is the Linux limit for a thread name, including its terminating zero.
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        plugin->journal += std::to_string(opcode) + " " + std::to_string(index) + " " + std::to_string(value) + " " +
                           thread + "\n";
    }
    intptr_t editorAnswer = 0;
    // Must come before the switch: on effClose the hook closes the editor window and forgets the
    // effect's entry, then returns false so that the delete below still happens.
    if (testVst2EditorDispatch(effect, plugin->host, opcode, index, value, ptr, opt, editorAnswer)) {
        return editorAnswer;
    }
    switch (opcode) {
    case effOpen:
        hangIfAsked(plugin, "open");
        if (plugin->config.ownThread) {
            // The thread is joined before effOpen returns, so its lines are already in the calls
            // log by then and the captured pointer cannot outlive the effect.
            std::thread([plugin] {
                pthread_setname_np(pthread_self(), "plugin own");
                askAll(plugin, "own");
            }).join();
        }
        return 0;
    case effClose:
        // Ends the life of all that lives in the object: the controls, the chunk and the logs.
        // Texts already fetched through the exported functions are copies and stay readable.
        delete plugin;
        return 1;
    case effSetProgram:
        // Checks the announced count and the array size: with programs=20, program 17 is refused
        // although announced. A refused value leaves the current program unchanged.
        if (value >= 0 && value < effect->numPrograms && value < MAX_PROGRAMS) {
            plugin->currentProgram = static_cast<int32_t>(value);
        }
        return 0;
    case effGetProgram:
        return plugin->currentProgram;
    case effMainsChanged:
        // Only switching on can hang; switching off returns normally.
        if (value != 0) {
            hangIfAsked(plugin, "mainson");
        }
        return 0;
    case effStartProcess:
        hangIfAsked(plugin, "startprocess");
        return 0;
    case effSetProgramName:
        // Copies at most 31 characters, so the last byte of the 32 keeps the zero it has had since
        // makeEffect and the name stays terminated.
        std::strncpy(plugin->programs[plugin->currentProgram].name, static_cast<char const*>(ptr), 31);
        return 0;
    case effGetProgramNameIndexed:
        // Tested against the storage, not the announced count: with programs=2, index 5 still
        // answers "Program 6".
        if (index < 0 || index >= MAX_PROGRAMS) {
            return 0;
        }
        std::strcpy(static_cast<char*>(ptr), plugin->programs[index].name);
        return 1;
    case effGetChunk: {
        *static_cast<void**>(ptr) = plugin->controls.chunkAnswerNull ? nullptr : plugin->chunk.data();
        // Size and pointer are controlled separately, so a test can combine a null pointer with a
        // size, or real bytes with a wrong size. TEST_VST2_STORED_CHUNK_SIZE selects the true size
        // of the stored chunk.
        return plugin->controls.chunkAnswerSize != TEST_VST2_STORED_CHUNK_SIZE
                   ? static_cast<intptr_t>(plugin->controls.chunkAnswerSize)
                   : static_cast<intptr_t>(plugin->chunk.size());
    }
    case effSetChunk: {
        char const* bytes = static_cast<char const*>(ptr);
        // value is the byte count. The bytes are copied, so the host's buffer need not outlive the
        // call.
        plugin->chunk.assign(bytes, bytes + value);
        return 1;
    }
    case effGetPlugCategory:
        return plugin->shellListing ? kPlugCategShell : plugin->config.category;
    case effGetVstVersion:
        return 2400;
    case effGetEffectName:
        // Cuts a long configured name to 31 characters plus the terminating zero.
        std::snprintf(static_cast<char*>(ptr), 32, "%s", plugin->config.hasName ? plugin->config.name.c_str() : "Test VST2");
        return 1;
    case effGetVendorString:
        std::strcpy(static_cast<char*>(ptr), "Tonvik Tests");
        return 1;
    case effGetVendorVersion:
        return plugin->config.version != 0 ? plugin->config.version : 4321;
    case effGetTailSize:
        return plugin->config.tail;
    case effGetInputProperties:
        return pinProperties(plugin->config.inputPins, index, ptr);
    case effGetOutputProperties:
        return pinProperties(plugin->config.outputPins, index, ptr);
    case effCanBeAutomated:
        return isListed(plugin->config.notAutomatable, index) ? 0 : 1;
    case effGetParamName:
        std::snprintf(static_cast<char*>(ptr), 8, "P%d", index);
        return 0;
    case effGetParamLabel:
        std::strcpy(static_cast<char*>(ptr), "dB");
        return 0;
    case effGetParamDisplay:
        // Goes through getParameter, so an override or a configured value shows up here as well.
        // 0.5 becomes "0.50", and longer text is cut to 7 characters.
        std::snprintf(static_cast<char*>(ptr), 8, "%.2f", static_cast<double>(effect->getParameter(effect, index)));
        return 0;
    case effGetParameterProperties: {
        if (!plugin->config.properties) {
            return 0;
        }
        // Index 0 has an empty label, 1 is a switch, 2 an integer range in a group.
        auto* properties = static_cast<VstParameterProperties*>(ptr);
        // For index 0 the label is left as the host passed it, so it is empty only if the host
        // cleared the record.
        if (index != 0) {
            std::snprintf(properties->label, sizeof properties->label, "Property %d", index);
        }
        if (index == 1) {
            properties->flags = kVstParameterIsSwitch;
        } else if (index == 2) {
            properties->flags = kVstParameterUsesIntegerMinMax | kVstParameterSupportsDisplayCategory;
            properties->minInteger = -3;
            properties->maxInteger = 7;
            std::strcpy(properties->categoryLabel, "Group");
        }
        return 1;
    }
    case effGetMidiKeyName: {
        auto* name = static_cast<MidiKeyName*>(ptr);
        note(plugin, &TestEffect::events,
             "keyname " + std::to_string(index) + " " + std::to_string(name->thisProgramIndex) + " " +
                 std::to_string(name->thisKeyNumber));
        // Three outcomes to tell apart: key 60 has a name, key 61 is answered with dashes, and
        // other keys write a text but return 0. If "unanswered" shows up in a host, it used the
        // text without looking at the return value.
        if (name->thisKeyNumber == 60) {
            std::strcpy(name->keyName, "Middle C");
            return 1;
        }
        if (name->thisKeyNumber == 61) {
            std::strcpy(name->keyName, "---");
            return 1;
        }
        std::strcpy(name->keyName, "unanswered");
        return 0;
    }
    case effProcessEvents: {
        auto const* events = static_cast<VstEvents const*>(ptr);
        // Returns before the list is touched, so a quiet plug-in reads no events.
        if (plugin->config.quiet) {
            return 1;
        }
        for (int32_t i = 0; i < events->numEvents; ++i) {
            VstEvent const* event = events->events[i];
            if (event->type == kVstMidiType) {
                auto const* midi = reinterpret_cast<VstMidiEvent const*>(event);
                // The bytes go through uint8_t because char may be signed: a 0x90 status would
                // otherwise be logged as -112 instead of 144.
                note(plugin, &TestEffect::events,
                     "midi " + std::to_string(midi->deltaFrames) + " " +
                         std::to_string(static_cast<uint8_t>(midi->midiData[0])) + " " +
                         std::to_string(static_cast<uint8_t>(midi->midiData[1])) + " " +
                         std::to_string(static_cast<uint8_t>(midi->midiData[2])));
            } else {
                // Anything that is not a MIDI event is read as a sysex record, so the host must
                // send only these two types.
                auto const* sysex = reinterpret_cast<VstMidiSysexEvent const*>(event);
                // Every byte is read, so a sanitizer sees a dump outside its record.
                int32_t sum = 0;
                for (int32_t b = 0; b < sysex->dumpBytes; ++b) {
                    sum += static_cast<uint8_t>(sysex->sysexDump[b]);
                }
                // The sum lets a test check the content briefly: the dump F0 01 02 F7 at frame 0
                // logs "sysex 0 4 490".
                note(plugin, &TestEffect::events,
                     "sysex " + std::to_string(sysex->deltaFrames) + " " + std::to_string(sysex->dumpBytes) + " " +
                         std::to_string(sum));
            }
        }
        return 1;
    }
    case effShellGetNextPlugin:
        // The counter moves on with each call and is not rewound, so listing from the start again
        // takes a new effect.
        return shellId(plugin->nextShellIndex++);
    case effBeginLoadBank:
        return plugin->controls.beginLoadBankAnswer;
    case effCanDo: {
        char const* text = static_cast<char const*>(ptr);
        int32_t const loading = plugin->controls.presetLoading;
        if (std::strcmp(text, "TonvikPresetFileLoading") == 0) {
            // The two preset questions answer a definite no with -1, while unknown texts further
            // down get 0. As they return here, naming them in the cando key has no effect.
            return (loading & TEST_VST2_LOADS_FILES) != 0 ? 1 : -1;
        }
        if (std::strcmp(text, "TonvikPresetContainerFileLoading") == 0) {
            return (loading & TEST_VST2_LOADS_CONTAINERS) != 0 ? 1 : -1;
        }
        for (std::string const& answered : plugin->config.canDo) {
            if (answered == text) {
                return 1;
            }
        }
        return 0;
    }
    case effVendorSpecific: {
        TestVst2Controls& controls = plugin->controls;
        // Recorded before the code is checked, so a test also sees codes that are answered with 0.
        controls.presetLoadCode = index;
        // Cleared first, because the single-file form carries no name and one from an earlier call
        // would otherwise remain.
        controls.presetLoadName[0] = 0;
        if (index == 0x544E4B01) {
            std::snprintf(controls.presetLoadPath, sizeof controls.presetLoadPath, "%s",
                          reinterpret_cast<char const*>(value));
        } else if (index == 0x544E4B02) {
            // Here value points to two strings, the path first and then the name; in the form
            // above it is the path itself.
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
        // Values belong to the current program, so changing the program changes what getParameter
        // returns.
        plugin->programs[plugin->currentProgram].values[index] = value;
    }
}

[[maybe_unused]] float getParameter(AEffect* effect, int32_t index)
{
    TestEffect* plugin = from(effect);
    // An override wins over the configured value, which wins over the stored one. 0 means no
    // override, so a test cannot force a parameter to 0 this way.
    if (plugin->controls.parameterOverride != 0.0f) {
        return plugin->controls.parameterOverride;
    }
    // A configured value hides the stored one: setParameter still stores, but reading this index
    // keeps returning the configured value.
    if (index == plugin->config.valueIndex) {
        return plugin->config.value;
    }
    return index >= 0 && index < MAX_PARAMS ? plugin->programs[plugin->currentProgram].values[index] : 0.0f;
}

// Reads every input and writes every output it declares (a sanitizer catches a
// channel pointer that leads nowhere), output c holding c + 1 plus the first input.
void processChannels(AEffect* effect, float** inputs, float** outputs, int32_t frames, bool accumulate)
{
    TestEffect* plugin = from(effect);
    // note would drop the line anyway; checking here also avoids building the string on a quiet
    // plug-in's audio call.
    if (!plugin->config.quiet) {
        note(plugin, &TestEffect::events, "process " + std::to_string(frames));
    }
    // Placed before any buffer is touched, so a stuck call leaves the outputs as the host passed
    // them.
    hangIfAsked(plugin, "process");
    float first = 0.0f;
    // Quiet, it is the no-op plug-in of the benchmarks: it reads only the sample its
    // outputs carry, not every input in a chain of dependent additions.
    int32_t const readInputs = plugin->config.quiet ? std::min(effect->numInputs, 1) : effect->numInputs;
    // min rather than a plain 1, so a block of no frames still reads nothing.
    int32_t const readFrames = plugin->config.quiet ? std::min(frames, 1) : frames;
    for (int32_t c = 0; c < readInputs; ++c) {
        // A null channel is flagged for the test and skipped instead of crashing. The flag is not
        // reset here.
        if (inputs[c] == nullptr) {
            plugin->controls.sawNullChannel = true;
            continue;
        }
        for (int32_t i = 0; i < readFrames; ++i) {
            // Only the first sample of input 0 counts; the others are multiplied by zero just to
            // be read. A NaN or infinity among them still turns the sum, and with it the outputs,
            // into NaN.
            first += c == 0 && i == 0 ? inputs[c][i] : 0.0f * inputs[c][i];
        }
    }
    // Starts only after the inputs are read, so the host may pass the same buffers for input and
    // output.
    for (int32_t c = 0; c < effect->numOutputs; ++c) {
        if (outputs[c] == nullptr) {
            plugin->controls.sawNullChannel = true;
            continue;
        }
        for (int32_t i = 0; i < frames; ++i) {
            // With a first sample of 0.25, output 0 becomes 1.25 and output 1 becomes 2.25. When
            // accumulating, that is added to what the buffer already holds.
            outputs[c][i] = (accumulate ? outputs[c][i] : 0.0f) + static_cast<float>(c + 1) + first;
        }
    }
    if (plugin->controls.askFromAudio) {
        askAll(plugin, "audio");
    }
    TestVst2SendEvents const& send = plugin->controls.sendEvents;
    if (send.count > 0) {
        // The events, the dump and the list live on this stack frame, so the host must take what
        // it needs before its callback returns.
        VstMidiEvent midi[8] = {};
        VstMidiSysexEvent sysex{};
        char dump[4] = {char(0xF0), 1, 2, char(0xF7)};
        // Passed to the host as a VstEvents, so the members must keep that layout. Ten slots fit
        // the largest case: eight notes, one sysex and one null entry.
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[10];
        } list{};
        for (int32_t i = 0; i < std::min(send.count, 8); ++i) {
            midi[i].type = kVstMidiType;
            midi[i].byteSize = sizeof(VstMidiEvent);
            midi[i].deltaFrames = send.deltaFrames[i];
            midi[i].midiData[0] = char(0x90);
            // Note-ons with rising keys, 60 for the first and 67 for an eighth, so a test can
            // recognise each event and its order.
            midi[i].midiData[1] = static_cast<char>(60 + i);
            midi[i].midiData[2] = 100;
            list.events[list.numEvents++] = reinterpret_cast<VstEvent*>(&midi[i]);
        }
        if (send.withSysex) {
            sysex.type = kVstSysExType;
            sysex.byteSize = sizeof sysex;
            sysex.dumpBytes = 4;
            sysex.sysexDump = dump;
            list.events[list.numEvents++] = reinterpret_cast<VstEvent*>(&sysex);
        }
        // The null entry is counted in numEvents, so the host meets it while walking the list.
        if (send.withNullEntry) {
            list.events[list.numEvents++] = nullptr;
        }
        askHost(plugin, "audio", audioMasterProcessEvents, 0, 0, &list, 0.0f);
    }
}

[[maybe_unused]] void processReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    processChannels(effect, inputs, outputs, frames, false);
}

[[maybe_unused]] void processAccumulating(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    processChannels(effect, inputs, outputs, frames, true);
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
    // The parentheses zero the object before the default member values apply. Parameter values and
    // the AEffect fields not set below rely on that.
    TestEffect* plugin = new TestEffect();
    plugin->host = host;
    // Host and configuration must be in place before askAll and hangIfAsked, which use them.
    plugin->config = readConfig();
    plugin->controls.chunkAnswerSize = TEST_VST2_STORED_CHUNK_SIZE;
    // Asked directly and not through askHost, so it stays out of the calls log. askAll then asks
    // the same again, so the host sees this question twice during the entry.
    plugin->controls.entryCurrentId = host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
    askAll(plugin, "entry");
    hangIfAsked(plugin, "entry");
    Config const& config = plugin->config;
    AEffect& effect = plugin->effect;
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatch;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = processReplacing;
    effect.process = processAccumulating;
    effect.numPrograms = config.programs;
    effect.numParams = config.params;
    effect.numInputs = config.inputs;
    effect.numOutputs = config.outputs;
    effect.flags = config.flags;
    effect.initialDelay = config.delay;
    effect.uniqueID = config.id;
#if defined(TEST_VST2_SHELL) || defined(TEST_VST2_SHELL_EMPTY) || defined(TEST_VST2_SHELL_ENDLESS)
    // A shell's entry makes the sub-plug-in the host asks for, or the shell itself.
    if (plugin->controls.entryCurrentId != 0) {
        // The requested id replaces the configured one and is not compared with the listed ids.
        // With 0 the effect keeps its configured id and reports the shell category.
        effect.uniqueID = static_cast<int32_t>(plugin->controls.entryCurrentId);
    } else {
        plugin->shellListing = true;
    }
#endif
    effect.version = oldEntry ? 1201 : 1200;
    for (int32_t p = 0; p < MAX_PROGRAMS; ++p) {
        // All 16 slots get a name whatever the configured count; numbering starts at 1, so index 0
        // is "Program 1".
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
    // The text is copied under the lock into a buffer of the calling thread. The pointer holds
    // until that thread calls this function again, for whichever effect, and outlives the effect
    // itself.
    static thread_local std::string copy;
    copy = plugin->journal;
    return copy.c_str();
}

__attribute__((visibility("default"))) void testVst2Configure(char const* config)
{
    std::lock_guard<std::mutex> lock(sConfigMutex);
    // Null returns the choice to the environment variable, while an empty string selects the
    // defaults. Either way only effects made afterwards are affected.
    sConfigured = config != nullptr;
    sConfigText = config != nullptr ? config : "";
}

__attribute__((visibility("default"))) char const* testVst2Calls(void* effect)
{
    TestEffect* plugin = from(static_cast<AEffect*>(effect));
    std::lock_guard<std::mutex> lock(plugin->journalMutex);
    // A buffer separate from those of the journal and events functions, so a test can hold all
    // three texts at once.
    static thread_local std::string copy;
    copy = plugin->calls;
    return copy.c_str();
}

__attribute__((visibility("default"))) char const* testVst2Events(void* effect)
{
    TestEffect* plugin = from(static_cast<AEffect*>(effect));
    std::lock_guard<std::mutex> lock(plugin->journalMutex);
    static thread_local std::string copy;
    copy = plugin->events;
    return copy.c_str();
}

__attribute__((visibility("default"))) intptr_t testVst2Call(void* effect, int32_t opcode, int32_t index,
                                                              intptr_t value, void* ptr, float opt)
{
    // The "call" label puts the answer in the calls log, and since it is not "entry" the host
    // receives the real effect pointer.
    return askHost(from(static_cast<AEffect*>(effect)), "call", opcode, index, value, ptr, opt);
}

#if !defined(TEST_VST2_NO_VSTPLUGINMAIN)
// Left out of libraries built with TEST_VST2_NO_VSTPLUGINMAIN, which then offer only the older
// entry below.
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
