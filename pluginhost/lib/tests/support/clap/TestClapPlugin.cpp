// A CLAP plug-in library of the tests. The plug-in id picks the behaviour:
//
//   <base>[/key=value|/flag]...
//
// Bases (the factory lists them, with a few broken descriptors for the listing tests):
//   tonvik.test.effect      stereo in and out, one note input port, four parameters
//   tonvik.test.instrument  stereo out, one note input port
//   tonvik.test.noop        like effect with 32 parameters; nothing is journaled while processing
// Options:
//   ain=2,1,2 aout=2       audio port channel counts per direction ("" for none, "130x1"
//                          for 130 ports of one channel)
//   inmain=0 outmain=0     indices of the ports flagged main
//   noaudioports nonoteports noparams nothreadpool   leave that extension out
//   activation             offer audio-ports activation; activationfails: set_active answers false
//   notein=1 noteout=0 dialects=1 prefer=1           note ports of the first input
//   params=basic|stepped|duplicate|many|minmax|gaps|bench  the parameter set (gaps: get_info
//                          refuses position 1); paramsbroken: no text_to_value
//   indication             offer parameter indication (journals set_mapping, set_automation)
//   latency=N render hardrealtime voices=count,capacity[,overlap] gain=dB|nan
//   fail=create|init|activate|start                   the call that fails
//   status=N               what process answers (CLAP_PROCESS_CONTINUE by default)
//   undo                   asks the host for "clap.undo/4" in init and offers undo deltas
//                          (format 3, persistent); undo and redo journal "undo_delta.apply"
//   undonodelta            asks for "clap.undo/4" but offers no undo deltas
//   undofails=log|quiet    undo and redo answer false, after logging an error with "log"
//   undocontext            offers clap.undo_context/4 (journals every call)
//   trackinfo              offers clap.track-info/1; changed reads the host's track info and
//                          journals it
//   projectlocation        offers clap.project-location/2; set journals every element
//   curves=N,M             offers clap.mini-curve-display/3 with N curves; render fills at
//                          most N (curve i: kind i + 1, value j = 1000 * i + j) and answers M
//   events                 journals every input event of a block
//   noread                 process never looks at its input events (parameter values stay);
//                          without it process reads every one (values kept, note and MIDI
//                          bytes summed)
//   state=TEXT             offer clap.state; the state's bytes are TEXT until a load
//                          replaces them (state= for an empty state)
//   savefails              save writes the state, logs an error and answers false
//   loadfails              load reads (and journals) everything, then answers false
//   saveignoresfailure     save answers true even when a write failed (else false)
//   notenames=table|channels|many|broken   offer clap.note-name: a table with invalid,
//                          blank, duplicate, Latin-1 and unterminated entries; invalid
//                          channels before a blank name and one good name; 20000 valid-looking
//                          names (index i: channel i/129-1, key i%129-1, name "n<i>"); or
//                          no get function
//   remotes=N|broken       offer clap.remote-controls/2 with N pages (index 1's get answers
//                          false; page i: id 100+i, "Page <i>", section "Section" or
//                          Latin-1 "Sekti\xF6n" for page 0, ids 8i..8i+7) or without get
//   presetload             offer clap.preset-load (from_location journals its arguments);
//                          presetloadfails: it logs an error and answers false
//   timers fds             offer clap.timer-support / clap.posix-fd-support (on_timer and
//                          on_fd journal their arguments; on_fd empties its eventfd)
//   gui=embedded|floating|both  offer clap.gui for X11 (journaled calls; an embedded editor
//                          is a 400 x 300 X window of its own inside the parent)
//   guiprefer=floating     get_preferred_api answers "cocoa", floating (else it answers false)
//   guinotitle             the gui leaves out suggest_title
//   guiresize              resizable: adjust_size raises sides to 200 x 100 and rounds the
//                          width down to a multiple of 10; hints keep a 2:1 aspect
//   at.<hook>=a,b,...      actions run at a hook: init, activate, process, exec (task 0 only),
//                          onmain (first on_main_thread only), start, timer and fd (every
//                          on_timer / on_fd)
// Actions: restart process callback (the three host requests), exec:N exec17:N (request_exec
//   once or 17 times), unsorted oddsize short big sysex17 sysex1m sysexnull outnote
//   outparam:ID (output pushes),
//   loginvalid logerror, latency:N (new latency and latency.changed), paramsrescan:F,
//   audioportsrescan:F, noteportsrescan, markdirty, flush (params.request_flush),
//   notenamechanged, remoteschanged, suggest:ID, voicechanged:COUNT (the count, then
//   voice_info.changed),
//   timer:MS (register_timer), untimer (unregister the oldest timer, or again the last
//   one unregistered), eventfd (an eventfd of its own, made readable and registered for
//   read), fd:N (register_fd(N, read)), modfd:F, unfd (modify / unregister the eventfd),
//   guiresize:WxH guishow guihide guihints guiclosed:B (the clap_host_gui requests),
//   own:<action> (the action on a thread of the plug-in's own, joined before going on),
//   crash (aborts the process), hang (journals "hang <thread>", then never returns from the
//   call it runs in: the thread sleeps in pause() for good, using no CPU), closefds
//   (closes descriptors 3 to 1023 of the process, as some plug-ins do when they start),
//   reserve:N (scratch memory), scratch (access the scratch memory, write its first and
//   last reserved byte),
//   transport:CALL (clap_host_transport_control: start stop continue pause toggleplay
//   jump loopregion toggleloop loop1 loop0 record1 record0 togglerecord),
//   curvedynamic:B curvechanged:F (clap_host_mini_curve_display set_dynamic / changed),
//   worker:<action> (the same, but joined only in destroy), menu:ID and menu:global
//   (context_menu.populate; journals every item), popup:ID.X.Y, perform:ID.ACTION.
//   Hooks also at.destroy (in destroy, before the workers are joined).
//
// Every call is journaled as "<call> <thread>[ <details>]", where thread is main,
// audio, pool, own or other. The journal is read through the exported
// tonvikTestClapJournal, and also appended to the file TONVIK_TEST_CLAP_JOURNAL names
// (for plug-ins running in another process).

#include <fcntl.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap/abi/ClapAbi.h"
#include "clap/abi/ClapExtensions.h"
#include "clap/presetdiscovery/ClapPresetDiscoveryAbi.h"
#include "clap/stateconverter/ClapStateConverterAbi.h"
#include "tests/support/TestPluginJournal.h"

namespace {

// --- journal -------------------------------------------------------------------------

TestPluginJournal gJournal{"TONVIK_TEST_CLAP_JOURNAL"};
// Set by entryInit to the thread that runs it, so "main" in the journal means the thread that
// called entry.init. Until then it is a default id, which equals that of no running thread.
std::thread::id gMainThread;
// When set, it wins over the other checks in threadKind. Threads started by the "own" and "worker"
// actions set it once and end with it; threadPoolExec must put the old value back, because it runs
// on a thread it does not own.
thread_local char const* tThreadKind = nullptr; // "own" or "pool" where the plug-in knows

// Adds the line without a thread word. The entry and factory functions call it directly, since
// they have no TestPlugin to hand to record.
void journal(std::string const& line)
{
    gJournal.add(line);
}

// --- configuration -----------------------------------------------------------------------

struct ParamSpec {
    // Not the position in the list: the "stepped" set starts at 10 and the "gaps" set at 20. Look
    // a parameter up with findParam before indexing params or values.
    clap_id id;
    uint32_t flags;
    // Points at a string literal, so copies of a ParamSpec can share it. The name "Refused" also
    // steers the code: paramsGetInfo refuses a parameter called that.
    char const* name;
    double min;
    double max;
    double def;
};

// Splits at commas and turns items into numbers: "2,1,2" gives three entries. Empty text gives an
// empty list, a trailing comma adds nothing, and an empty item before a comma counts as one 0.
std::vector<uint32_t> parseList(std::string const& text)
{
    std::vector<uint32_t> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string const item = text.substr(start, end - start);
        size_t const times = item.find('x');
        // "130x1": 130 entries of 1.
        uint32_t const repeat = times == std::string::npos ? 1 : static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 10));
        // For "130x1" the x is at offset 3, so the value is read from offset 4 and is 1; without
        // an x the item is read from its start. Text without digits becomes 0, as strtoul answers.
        uint32_t const value = static_cast<uint32_t>(strtoul(item.c_str() + (times == std::string::npos ? 0 : times + 1), nullptr, 10));
        values.insert(values.end(), repeat, value);
        // After the last item end is the text's size, so start lands one past it and the loop
        // ends.
        start = end + 1;
    }
    return values;
}

// Splits at commas like parseList but keeps the items as text, colons included, for runAction to
// take apart. An action's argument can therefore hold neither a comma nor a slash, as the slash
// already separates the options of the id.
std::vector<std::string> splitActions(std::string const& text)
{
    std::vector<std::string> actions;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        actions.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return actions;
}

// A plug-in id in parsed form. The initial values describe the plain effect; parse changes them,
// and the plug-in object keeps its own copy. It is not quite constant afterwards: the
// "voicechanged" action writes voiceCount.
struct Config {
    std::string base;
    // Channel counts, one entry per port, so the size is the port count. The position serves as
    // both the port's index and its id.
    std::vector<uint32_t> audioIn{2};
    std::vector<uint32_t> audioOut{2};
    // Port indices to flag as main. Several may be given, an empty list flags none, and an index
    // beyond the ports matches nothing.
    std::vector<uint32_t> inMain{0};
    std::vector<uint32_t> outMain{0};
    bool audioPorts = true;
    bool notePorts = true;
    bool params = true;
    bool threadPool = true;
    bool activation = false;
    bool activationFails = false;
    bool indication = false;
    bool paramsBroken = false;
    uint32_t noteIn = 1;
    uint32_t noteOut = 0;
    uint32_t dialects = CLAP_NOTE_DIALECT_CLAP;
    uint32_t prefer = CLAP_NOTE_DIALECT_CLAP;
    // A name that parameters does not test for gives the basic set instead of an error, so a
    // misspelt set shows up only in the parameters listed.
    std::string paramSet = "basic";
    bool latency = false;
    uint32_t latencyValue = 0;
    bool render = false;
    bool hardRealtime = false;
    bool voiceInfo = false;
    uint32_t voiceCount = 0;
    uint32_t voiceCapacity = 0;
    bool voiceOverlap = false;
    bool gain = false;
    double gainValue = 0;
    // Compared with "create", "init", "activate" and "start" by the function concerned. One value
    // is held at a time, so a later fail option replaces an earlier one.
    std::string fail;
    clap_process_status status = CLAP_PROCESS_CONTINUE;
    bool undo = false;
    bool undoNoDelta = false;
    // Empty means that undo and redo succeed. Other text makes undoDeltaApply answer false, and
    // "log" makes it log an error first.
    std::string undoFails;
    bool undoContext = false;
    bool trackInfo = false;
    bool projectLocation = false;
    bool curves = false;
    uint32_t curveCount = 0;
    uint32_t curvesRendered = 0;
    bool journalEvents = false;
    bool noRead = false;
    // Drops the lines of process, params.get_info and get_extension. Other calls are still
    // journaled, as are the actions.
    bool quiet = false;
    bool state = false;
    std::string stateBytes;
    bool saveFails = false;
    bool loadFails = false;
    bool saveIgnoresFailure = false;
    bool presetLoad = false;
    bool presetLoadFails = false;
    // Empty means that the extension is not offered. "broken", "many" and "channels" are tested
    // for by name; other text selects the full table.
    std::string noteNames;
    // Kept as text because it is either a page count or the word "broken"; the remote-controls
    // functions convert it at each call. Empty means that the extension is not offered.
    std::string remotes;
    bool timers = false;
    std::string gui;
    bool guiPreferFloating = false;
    bool guiNoTitle = false;
    bool guiResizable = false;
    bool fds = false;
    std::vector<std::string> atInit, atActivate, atStart, atProcess, atExec, atOnMain, atTimer, atFd, atDestroy;

    // Applies the options from left to right over the defaults, so a later one overrides an
    // earlier one: "/ain=1/ain=2" ends with one stereo input. An unknown base or key answers
    // false, upon which factoryCreatePlugin creates nothing; a misspelt option thus shows at once.
    bool parse(std::string const& id)
    {
        // Without a slash this is npos: base then takes the whole id and the option loop does not
        // run.
        size_t slash = id.find('/');
        base = id.substr(0, slash);
        if (base == "tonvik.test.instrument") {
            // Removes the default stereo input. As this happens before the options are read, an
            // ain option can still give the instrument inputs.
            audioIn.clear();
        } else if (base == "tonvik.test.noop") {
            // Set ahead of the options, so "tonvik.test.noop/params=basic" still gets the basic
            // set while staying quiet.
            quiet = true;
            paramSet = "bench";
        } else if (base != "tonvik.test.effect" && base != "tonvik.test.nofeatures") {
            return false;
        }
        while (slash != std::string::npos) {
            size_t const next = id.find('/', slash + 1);
            // The text between two slashes. In "a/bc/d" slash is 1 and next is 4, so 4 - 1 - 1 = 2
            // characters are taken: "bc". A slash at the very end yields an empty option, which
            // matches no key and makes parse answer false.
            std::string const option = id.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
            slash = next;
            size_t const equals = option.find('=');
            // Splits at the first equals sign, so the value may contain more of them: "state=a=b"
            // stores "a=b". A key without one gets an empty value.
            std::string const key = option.substr(0, equals);
            std::string const value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
            if (key == "ain") audioIn = parseList(value);
            else if (key == "aout") audioOut = parseList(value);
            else if (key == "inmain") inMain = parseList(value);
            else if (key == "outmain") outMain = parseList(value);
            else if (key == "noaudioports") audioPorts = false;
            else if (key == "nonoteports") notePorts = false;
            else if (key == "noparams") params = false;
            else if (key == "nothreadpool") threadPool = false;
            else if (key == "activation") activation = true;
            else if (key == "indication") indication = true;
            else if (key == "paramsbroken") paramsBroken = true;
            else if (key == "activationfails") activation = activationFails = true;
            else if (key == "notein") noteIn = static_cast<uint32_t>(atoi(value.c_str()));
            else if (key == "noteout") noteOut = static_cast<uint32_t>(atoi(value.c_str()));
            else if (key == "dialects") dialects = static_cast<uint32_t>(atoi(value.c_str()));
            else if (key == "prefer") prefer = static_cast<uint32_t>(atoi(value.c_str()));
            else if (key == "params") paramSet = value;
            else if (key == "latency") latency = true, latencyValue = static_cast<uint32_t>(atoi(value.c_str()));
            else if (key == "render") render = true;
            else if (key == "hardrealtime") render = hardRealtime = true;
            else if (key == "voices") {
                std::vector<uint32_t> const v = parseList(value);
                voiceInfo = true;
                // Numbers left out count as 0: "voices=4" gives a count of 4, a capacity of 0 and
                // no overlap.
                voiceCount = v.size() > 0 ? v[0] : 0;
                voiceCapacity = v.size() > 1 ? v[1] : 0;
                voiceOverlap = v.size() > 2 && v[2] != 0;
            } else if (key == "gain") gain = true, gainValue = value == "nan" ? NAN : strtod(value.c_str(), nullptr);
            else if (key == "fail") fail = value;
            else if (key == "status") status = static_cast<clap_process_status>(atoi(value.c_str()));
            else if (key == "undo") undo = true;
            else if (key == "undonodelta") undo = undoNoDelta = true;
            else if (key == "undofails") undo = true, undoFails = value;
            else if (key == "undocontext") undoContext = true;
            else if (key == "trackinfo") trackInfo = true;
            else if (key == "projectlocation") projectLocation = true;
            else if (key == "curves") {
                std::vector<uint32_t> const v = parseList(value);
                curves = true;
                curveCount = v.size() > 0 ? v[0] : 0;
                // The answer of render, which follows the curve count unless a second number is
                // given: "curves=3" answers 3, "curves=2,5" lists two curves and answers 5.
                curvesRendered = v.size() > 1 ? v[1] : curveCount;
            }
            else if (key == "events") journalEvents = true;
            else if (key == "noread") noRead = true;
            else if (key == "quiet") quiet = true;
            else if (key == "state") state = true, stateBytes = value;
            else if (key == "savefails") saveFails = true;
            else if (key == "loadfails") loadFails = true;
            else if (key == "saveignoresfailure") saveIgnoresFailure = true;
            else if (key == "presetload") presetLoad = true;
            else if (key == "presetloadfails") presetLoad = presetLoadFails = true;
            else if (key == "notenames") noteNames = value;
            else if (key == "remotes") remotes = value;
            else if (key == "at.init") atInit = splitActions(value);
            else if (key == "at.activate") atActivate = splitActions(value);
            else if (key == "at.start") atStart = splitActions(value);
            else if (key == "at.process") atProcess = splitActions(value);
            else if (key == "at.exec") atExec = splitActions(value);
            else if (key == "at.onmain") atOnMain = splitActions(value);
            else if (key == "at.timer") atTimer = splitActions(value);
            else if (key == "at.fd") atFd = splitActions(value);
            else if (key == "timers") timers = true;
            else if (key == "gui") gui = value;
            else if (key == "guiprefer") guiPreferFloating = value == "floating";
            else if (key == "guinotitle") guiNoTitle = true;
            else if (key == "guiresize") guiResizable = true;
            else if (key == "fds") fds = true;
            else if (key == "at.destroy") atDestroy = splitActions(value);
            else return false;
        }
        return true;
    }

    // Builds the parameter list that factoryCreatePlugin stores once per instance. Positions in it
    // are the indices the host asks for, and the instance's values follow the same order. It is
    // empty with noparams or with params=none.
    std::vector<ParamSpec> parameters() const
    {
        using P = ParamSpec;
        uint32_t const automatable = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE;
        if (!params || paramSet == "none") {
            return {};
        }
        // Ids that differ from the positions, a stepped range that starts at the fraction -3.5, a
        // parameter whose minimum equals its maximum, and one that is hidden and read-only.
        if (paramSet == "stepped") {
            return {P{10, CLAP_PARAM_IS_STEPPED | automatable, "Steps", -3.5, 100, 0},
                    P{11, CLAP_PARAM_IS_STEPPED | automatable, "Switch", 0, 1, 1},
                    P{12, CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED, "Bypass", 0, 1, 0},
                    P{13, automatable, "Fixed", 5, 5, 5},
                    P{14, automatable | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY, "Hidden", -12, 12, 0}};
        }
        // Two parameters share id 1. findParam stops at the first, so values set by id reach
        // "First", while "Again" keeps its default of 0.5.
        if (paramSet == "duplicate") {
            return {P{1, automatable, "First", 0, 1, 0.5}, P{1, automatable, "Again", 0, 1, 0.5},
                    P{2, automatable, "Second", 0, 1, 0.5}};
        }
        if (paramSet == "gaps") {
            // get_info refuses position 1 (its name says so).
            return {P{20, automatable, "Before", 0, 10, 5}, P{21, automatable, "Refused", 0, 1, 0},
                    P{22, automatable, "After", -1, 1, 0}};
        }
        if (paramSet == "minmax") {
            return {P{3, automatable, "Fixed", 7, 7, 7}};
        }
        // "many" also holds just these 32 here, although paramsCount answers 70000 and
        // paramsGetInfo makes up a description for each index. Reading a value by an id of 32 or
        // above is therefore refused.
        if (paramSet == "bench" || paramSet == "many") {
            std::vector<ParamSpec> list;
            for (uint32_t i = 0; i < 32; ++i) {
                // Id equals position, which lets applyParamEvents find the parameter without a
                // search.
                list.push_back(P{i, automatable, "Param", 0, 1, 0.5});
            }
            return list;
        }
        return {P{0, automatable, "Gain", -12, 12, 0}, P{1, automatable, "Mix", 0, 1, 1},
                P{2, CLAP_PARAM_IS_STEPPED | automatable, "Mode", 0, 3, 0},
                P{3, automatable | CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID, "Cutoff", 20, 20000, 1000}};
    }
};

// --- the plug-in ----------------------------------------------------------------------------

struct TestPlugin {
    // The struct the host holds. It is a member of this object and its plugin_data points back
    // here, so the host's pointer stops being valid once pluginDestroy deletes the object.
    clap_plugin plugin{};
    // Copied from the listed descriptor with the same base, then given the full id. Where no
    // listed id equals the base, its other fields stay zero.
    clap_plugin_descriptor descriptor{};
    // The descriptor's id points into this string, so it must not change while the plug-in lives.
    std::string id;
    Config config;
    std::vector<ParamSpec> params;
    // Current values, parallel to params: values[i] belongs to params[i]. They are found by
    // position, never by id directly.
    std::vector<double> values;
    // A sum of the note and MIDI input a block read, so that no read is left out (audio
    // thread).
    uint32_t noteInputSum = 0;
    clap_host const* host = nullptr;
    // This and the host extension pointers below are null until pluginInit asks for them, and stay
    // null where the host answers null. The actions test them before use and still write their
    // journal line.
    clap_host_log const* hostLog = nullptr;
    clap_host_thread_check const* hostThreadCheck = nullptr;
    clap_host_thread_pool const* hostThreadPool = nullptr;
    clap_host_latency const* hostLatency = nullptr;
    clap_host_params const* hostParams = nullptr;
    clap_host_audio_ports const* hostAudioPorts = nullptr;
    clap_host_note_ports const* hostNotePorts = nullptr;
    clap_host_state const* hostState = nullptr;
    clap_host_note_name const* hostNoteName = nullptr;
    clap_host_remote_controls const* hostRemoteControls = nullptr;
    clap_host_voice_info const* hostVoiceInfo = nullptr;
    clap_host_scratch_memory const* hostScratch = nullptr;
    // Size of the last granted reservation in bytes, or 0 after a refused one. The "scratch"
    // action takes the last byte's position from it.
    uint32_t scratchReserved = 0;
    clap_host_context_menu const* hostContextMenu = nullptr;
    std::vector<std::thread> workers; // joined in destroy
    // Atomic because the "latency" action may store it from a thread of the plug-in's own while
    // the host reads it through latencyGet.
    std::atomic<uint32_t> latency{0};
    // Guards processThread: pluginProcess stores the thread's id first and then sets this, so a
    // reader that sees true also sees the id. Reversing the two would let another thread read an
    // unfinished or old id.
    std::atomic<bool> inProcess{false};
    std::thread::id processThread;
    // Makes the onmain actions run once in the plug-in's life. Without it "at.onmain=callback"
    // would ask for another call from within each call, without end.
    bool onMainRan = false;
    // The push actions use it without a test, so they belong where a block is running: in
    // at.process, or in at.exec for tasks requested during process. It is null outside
    // pluginProcess.
    clap_output_events const* out = nullptr; // during process
    // A member because the pushed event carries only a pointer to the bytes. They stay in place
    // after the action returns, until the next "sysex1m" fills them anew.
    std::vector<uint8_t> bigSysex;
    std::string stateBytes; // main thread
    // The "untimer" action takes from the front, so timers go in the order in which they were
    // registered. A registration the host refused is not entered.
    std::vector<clap_id> timers;              // registered, oldest first
    clap_id lastUnregisteredTimer = CLAP_INVALID_ID;
    // -1 means that there is none. The modfd and unfd actions work on this one, fdSupportOnFd
    // empties it, and pluginDestroy closes it.
    int ownFd = -1;                           // the eventfd of the "eventfd" action
    xcb_connection_t* guiConnection = nullptr; // the embedded editor's own connection
    uint32_t guiWindow = 0;
    // The editor's size outlives its window: guiSetSize changes it even while no window exists,
    // and guiSetParent creates the next window with it.
    uint32_t guiWidth = 400;
    uint32_t guiHeight = 300;
};

TestPlugin* self(clap_plugin const* plugin)
{
    return static_cast<TestPlugin*>(plugin->plugin_data);
}

// Names the calling thread for the journal. The order matters: a kind set on the thread comes
// first, then the main thread, then the two audio tests. A process call made on the main thread is
// therefore journaled as "main".
std::string threadKind(TestPlugin* p)
{
    if (tThreadKind != nullptr) {
        return tThreadKind;
    }
    if (std::this_thread::get_id() == gMainThread) {
        return "main";
    }
    // Knows the audio thread during process without asking the host, so it works with a host that
    // offers no thread check.
    if (p != nullptr && p->inProcess.load() && std::this_thread::get_id() == p->processThread) {
        return "audio";
    }
    // Covers audio-thread calls outside process, such as start_processing. The pointer is null
    // until pluginInit has run, so before that a thread other than main counts as "other".
    if (p != nullptr && p->hostThreadCheck != nullptr && p->hostThreadCheck->is_audio_thread(p->host)) {
        return "audio";
    }
    return "other";
}

// Inserts the thread word between the call and its details: "activate" with "48000 32 512" on the
// main thread becomes "activate main 48000 32 512". Empty details leave no trailing blank, so
// tests can compare whole lines.
void record(TestPlugin* p, std::string const& call, std::string const& details = std::string())
{
    journal(call + " " + threadKind(p) + (details.empty() ? "" : " " + details));
}

// The cast is unchecked, so T must be the struct that belongs to the id. pluginInit stores the
// answers for common extensions; some actions and trackInfoChanged ask again at each use.
template <class T>
T const* hostExtension(TestPlugin* p, char const* id)
{
    return static_cast<T const*>(p->host->get_extension(p->host, id));
}

// Fills in a header and pushes nothing. The size must be that of the whole event and not of the
// header, since a receiver uses it to know how many bytes to take.
void pushHeader(clap_event_header& header, uint32_t size, uint32_t time, uint16_t type)
{
    header.size = size;
    header.time = time;
    header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    header.type = type;
    header.flags = 0;
}

// Port and channel stay 0 from the initialisation. The push happens while the journal line is
// being put together, so the line holds the host's answer: "ok=1" when it took the event.
void pushNote(TestPlugin* p, uint32_t time, int16_t key)
{
    clap_event_note note{};
    pushHeader(note.header, sizeof note, time, CLAP_EVENT_NOTE_ON);
    // In CLAP -1 stands for a note without an id of its own.
    note.note_id = -1;
    note.key = key;
    note.velocity = 0.5;
    record(p, "push", "note t=" + std::to_string(time) + " ok=" + std::to_string(p->out->try_push(p->out, &note.header)));
}

// The event holds the pointer and not the bytes, and the size is passed on as given. That is what
// lets "sysexnull" announce 4 bytes at a null pointer.
void pushSysex(TestPlugin* p, uint8_t const* bytes, uint32_t size, char const* what)
{
    clap_event_midi_sysex sysex{};
    pushHeader(sysex.header, sizeof sysex, 0, CLAP_EVENT_MIDI_SYSEX);
    sysex.buffer = bytes;
    sysex.size = size;
    record(p, "push", std::string(what) + " ok=" + std::to_string(p->out->try_push(p->out, &sysex.header)));
}

void runAction(TestPlugin* p, std::string const& action);
void guiDestroyWindow(TestPlugin* p);
// The default for position is given here alone; C++ does not allow the definition further down to
// repeat it.
ParamSpec const* findParam(TestPlugin* p, clap_id id, size_t* position = nullptr);

// The menu builder handed to the host: journals every item it is given.
bool menuAddItem(clap_context_menu_builder const* builder, clap_context_menu_item_kind kind, void const* item)
{
    // The context that runContextMenuAction put into the builder, so items are journaled for the
    // plug-in that asked.
    auto* p = static_cast<TestPlugin*>(builder->ctx);
    // The number stays the whole description for kinds not handled below. The item is not looked
    // at then, because its type depends on the kind.
    std::string details = "kind=" + std::to_string(kind);
    if (kind == CLAP_CONTEXT_MENU_ITEM_ENTRY) {
        auto const* entry = static_cast<clap_context_menu_entry const*>(item);
        details += " label=" + std::string(entry->label) + " enabled=" + std::to_string(entry->is_enabled) +
                   " action=" + std::to_string(entry->action_id);
    } else if (kind == CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY) {
        auto const* entry = static_cast<clap_context_menu_check_entry const*>(item);
        details += " label=" + std::string(entry->label) + " enabled=" + std::to_string(entry->is_enabled) +
                   " checked=" + std::to_string(entry->is_checked) + " action=" + std::to_string(entry->action_id);
    } else if (kind == CLAP_CONTEXT_MENU_ITEM_TITLE) {
        auto const* entry = static_cast<clap_context_menu_item_title const*>(item);
        details += " title=" + std::string(entry->title) + " enabled=" + std::to_string(entry->is_enabled);
    }
    record(p, "menu.item", details);
    return true;
}

// Claims support for each kind it is asked about, including those that menuAddItem journals by
// number alone, so the host has no reason to leave items out.
bool menuSupports(clap_context_menu_builder const*, clap_context_menu_item_kind)
{
    return true;
}

// Takes numbers separated by dots. "popup:3.10.20" opens the menu of parameter 3 at x 10, y 20;
// "perform:3.7" performs action 7 on parameter 3; "menu:global" aims at no parameter.
void runContextMenuAction(TestPlugin* p, std::string const& name, std::string const& argument)
{
    std::vector<uint32_t> numbers;
    for (char const* at = argument.c_str(); *at != '\0';) {
        char* end = nullptr;
        numbers.push_back(static_cast<uint32_t>(strtoul(at, &end, 10)));
        // Steps over a dot, or jumps to the end of the text at anything else. With "global"
        // strtoul converts nothing, so one 0 is stored and the jump ends the loop; staying in
        // place would repeat it forever.
        at = *end == '.' ? end + 1 : end + std::strlen(end);
    }
    // Fills up with zeros, so the three positions can be read whatever was given: "popup:3" opens
    // at 0, 0.
    numbers.resize(3, 0);
    clap_context_menu_target const target{argument == "global" ? CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL
                                                               : CLAP_CONTEXT_MENU_TARGET_KIND_PARAM,
                                          numbers[0]};
    clap_host_context_menu const* menu = p->hostContextMenu;
    bool result = false;
    if (menu != nullptr && name == "menu") {
        clap_context_menu_builder const builder{p, menuAddItem, menuSupports};
        result = menu->populate(p->host, &target, &builder);
    } else if (menu != nullptr && name == "popup") {
        // The popup is requested only where the host says it can show one; otherwise the journal
        // gets a 0 without a popup call.
        result = menu->can_popup(p->host) &&
                 menu->popup(p->host, &target, 0, static_cast<int32_t>(numbers[1]), static_cast<int32_t>(numbers[2]));
    } else if (menu != nullptr) {
        result = menu->perform(p->host, &target, numbers[1]);
    }
    record(p, "context_menu." + name, argument + " -> " + std::to_string(result));
}

// Runs the actions in the order written, on the calling thread. "own" and "worker" move their
// inner action to another thread.
void runActions(TestPlugin* p, std::vector<std::string> const& actions)
{
    for (std::string const& action : actions) {
        runAction(p, action);
    }
}

// Splits at the first colon only, so "own:exec:4" gives the name "own" and the argument "exec:4",
// which is run as an action in turn. The argument is also read as a number, 0 where it has no
// leading digits, for the actions that want one.
void runAction(TestPlugin* p, std::string const& action)
{
    size_t const colon = action.find(':');
    std::string const name = action.substr(0, colon);
    std::string const argument = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    uint32_t const number = static_cast<uint32_t>(strtoul(argument.c_str(), nullptr, 10));
    if (name == "worker") {
        // Returns while the thread may still be running. The argument is captured by copy, as the
        // caller's string need not last; the plug-in lasts because pluginDestroy joins the workers
        // before deleting it.
        p->workers.emplace_back([p, argument] {
            tThreadKind = "own";
            runAction(p, argument);
        });
    } else if (name == "menu" || name == "popup" || name == "perform") {
        runContextMenuAction(p, name, argument);
    } else if (name == "own") {
        // The immediate join blocks the caller until the action is done. What the caller has set
        // up, such as the output list during process, is thus still there for the other thread.
        std::thread([p, argument] {
            tThreadKind = "own";
            runAction(p, argument);
        }).join();
    } else if (name == "restart") {
        record(p, "request_restart");
        p->host->request_restart(p->host);
    } else if (name == "process") {
        record(p, "request_process");
        p->host->request_process(p->host);
    } else if (name == "callback") {
        record(p, "request_callback");
        p->host->request_callback(p->host);
    } else if (name == "exec" || name == "exec17") {
        // The number is the count of tasks per request, while the name decides how often it is
        // requested: "exec17:4" makes 17 requests of 4 tasks.
        int const times = name == "exec" ? 1 : 17;
        for (int i = 0; i < times; ++i) {
            // request_exec returns after the tasks have run, so their "exec" lines come before
            // this one. Without a host pool the answer is journaled as 0.
            bool const done = p->hostThreadPool != nullptr && p->hostThreadPool->request_exec(p->host, number);
            record(p, "request_exec", std::to_string(number) + " -> " + std::to_string(done));
        }
    } else if (name == "unsorted") {
        // The second event has the earlier time, 3 after 5, which breaks CLAP's rule that events
        // are pushed in order of time.
        pushNote(p, 5, 60);
        pushNote(p, 3, 61);
    } else if (name == "oddsize" || name == "short" || name == "big") {
        // An event whose size is not its type's, shorter than its type, or beyond 1024 bytes.
        std::vector<uint8_t> bytes(name == "big" ? 2048 : 64, 0);
        clap_event_header header{};
        // The claimed sizes of 37, 12 and 2048 bytes fit into the 64 or 2048 bytes behind them, so
        // a host that copies as many bytes as claimed stays inside the buffer. 12 is shorter than
        // the 16-byte header itself.
        pushHeader(header, name == "oddsize" ? 37 : name == "short" ? 12 : 2048, 1, CLAP_EVENT_NOTE_ON);
        if (name == "oddsize") {
            header.type = 0x7777; // unknown type: only the size tells the length
        }
        std::memcpy(bytes.data(), &header, sizeof header);
        bool const ok = p->out->try_push(p->out, reinterpret_cast<clap_event_header const*>(bytes.data()));
        record(p, "push", name + " ok=" + std::to_string(ok));
    } else if (name == "outnote") {
        // A note-on and its note-off at offset 1, on channel 2, key 64.
        for (uint16_t type : {CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_OFF}) {
            clap_event_note note{};
            pushHeader(note.header, sizeof note, 1, type);
            note.note_id = 5;
            note.channel = 2;
            note.key = 64;
            note.velocity = 0.75;
            record(p, "push", "outnote ok=" + std::to_string(p->out->try_push(p->out, &note.header)));
        }
    } else if (name == "outparam") {
        // A gesture around a change of parameter `number` to its maximum.
        ParamSpec const* spec = findParam(p, number);
        clap_event_param_gesture begin{};
        pushHeader(begin.header, sizeof begin, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN);
        begin.param_id = number;
        clap_event_param_value value{};
        pushHeader(value.header, sizeof value, 0, CLAP_EVENT_PARAM_VALUE);
        value.param_id = number;
        value.note_id = -1;
        // -1 is CLAP's wildcard: together with the note id the change applies to the parameter as
        // a whole and not to one note, port, channel or key.
        value.port_index = value.channel = value.key = -1;
        // With the basic set "outparam:0" sends 12, the maximum of "Gain"; an id not in the set
        // sends 1. The plug-in's stored value is not changed, only the output event is made.
        value.value = spec != nullptr ? spec->max : 1.0;
        clap_event_param_gesture end = begin;
        end.header.type = CLAP_EVENT_PARAM_GESTURE_END;
        // Stops at the first event the host refuses, so "ok=1" means that begin, value and end
        // were all taken.
        bool const ok = p->out->try_push(p->out, &begin.header) && p->out->try_push(p->out, &value.header) &&
                        p->out->try_push(p->out, &end.header);
        record(p, "push", "outparam " + argument + " ok=" + std::to_string(ok));
    } else if (name == "sysex17") {
        uint8_t bytes[17];
        for (uint8_t i = 0; i < 17; ++i) {
            // Builds F0, then 01 to 0F, then F7. The bytes in between stay below 80 hex, as MIDI
            // demands of data inside a system exclusive message.
            bytes[i] = i == 0 ? 0xF0 : i == 16 ? 0xF7 : i;
        }
        pushSysex(p, bytes, sizeof bytes, "sysex17");
    } else if (name == "sysex1m") {
        // 1 << 20 makes 1048576 bytes, with the start and end bytes of a system exclusive message
        // set over the filling.
        p->bigSysex.assign(1 << 20, 0x55);
        p->bigSysex.front() = 0xF0;
        p->bigSysex.back() = 0xF7;
        pushSysex(p, p->bigSysex.data(), static_cast<uint32_t>(p->bigSysex.size()), "sysex1m");
    } else if (name == "sysexnull") {
        pushSysex(p, nullptr, 4, "sysexnull");
    } else if (name == "loginvalid" || name == "logerror") {
        record(p, name);
        if (p->hostLog != nullptr) {
            if (name == "loginvalid") {
                // Not valid UTF-8: C3 opens a two-byte sequence that 28 cannot continue, and FF
                // occurs nowhere in UTF-8.
                p->hostLog->log(p->host, CLAP_LOG_INFO, "bad \xC3\x28 text \xFF");
            } else {
                p->hostLog->log(p->host, CLAP_LOG_ERROR, "test plug-in error");
            }
        }
    } else if (name == "latency") {
        // Stored before the host is told, because the host may call latency.get from inside
        // changed and must find the new value.
        p->latency.store(number);
        record(p, "latency.changed", std::to_string(number));
        if (p->hostLatency != nullptr) {
            p->hostLatency->changed(p->host);
        }
    } else if (name == "paramsrescan") {
        // As in the other notifying actions, the line is written before the host is called, so
        // lines for calls the host makes in response follow it. It is also written where the host
        // lacks the extension.
        record(p, "params.rescan", argument);
        if (p->hostParams != nullptr) {
            p->hostParams->rescan(p->host, number);
        }
    } else if (name == "flush") {
        record(p, "params.request_flush");
        if (p->hostParams != nullptr) {
            p->hostParams->request_flush(p->host);
        }
    } else if (name == "audioportsrescan") {
        record(p, "audio_ports.rescan", argument);
        if (p->hostAudioPorts != nullptr) {
            p->hostAudioPorts->rescan(p->host, number);
        }
    } else if (name == "noteportsrescan") {
        record(p, "note_ports.rescan");
        if (p->hostNotePorts != nullptr) {
            p->hostNotePorts->rescan(p->host, CLAP_NOTE_PORTS_RESCAN_ALL);
        }
    } else if (name == "markdirty") {
        record(p, "state.mark_dirty");
        if (p->hostState != nullptr) {
            p->hostState->mark_dirty(p->host);
        }
    } else if (name == "notenamechanged") {
        record(p, "note_name.changed");
        if (p->hostNoteName != nullptr) {
            p->hostNoteName->changed(p->host);
        }
    } else if (name == "remoteschanged") {
        record(p, "remote_controls.changed");
        if (p->hostRemoteControls != nullptr) {
            p->hostRemoteControls->changed(p->host);
        }
    } else if (name == "suggest") {
        record(p, "remote_controls.suggest_page", argument);
        if (p->hostRemoteControls != nullptr) {
            p->hostRemoteControls->suggest_page(p->host, number);
        }
    } else if (name == "voicechanged") {
        // Read later on the main thread, after this thread was joined or its post.
        p->config.voiceCount = number;
        record(p, "voice_info.changed", argument);
        if (p->hostVoiceInfo != nullptr) {
            p->hostVoiceInfo->changed(p->host);
        }
    } else if (name == "timer" || name == "untimer") {
        auto const* timers = hostExtension<clap_host_timer_support>(p, CLAP_EXT_TIMER_SUPPORT);
        if (name == "timer") {
            clap_id id = 0;
            bool const ok = timers != nullptr && timers->register_timer(p->host, number, &id);
            if (ok) {
                // Only a registered timer is remembered. After a refusal the journal shows
                // whatever id the host left, which is 0 if it wrote none.
                p->timers.push_back(id);
            }
            record(p, "register_timer", argument + " -> " + std::to_string(ok) + " id=" + std::to_string(id));
        } else {
            // With an empty list the last id is sent again, or the invalid id if there was none,
            // so the host's answer to an unknown timer can be seen.
            clap_id const id = p->timers.empty() ? p->lastUnregisteredTimer : p->timers.front();
            bool const ok = timers != nullptr && timers->unregister_timer(p->host, id);
            if (!p->timers.empty()) {
                // Taken off the list whatever the host answered, so the next "untimer" moves on to
                // the next timer.
                p->timers.erase(p->timers.begin());
            }
            p->lastUnregisteredTimer = id;
            record(p, "unregister_timer", std::to_string(id) + " -> " + std::to_string(ok));
        }
    } else if (name == "eventfd" || name == "fd" || name == "modfd" || name == "unfd") {
        auto const* fds = hostExtension<clap_host_posix_fd_support>(p, CLAP_EXT_POSIX_FD_SUPPORT);
        // The starting point for modfd and unfd, which is -1 before any "eventfd" action;
        // "eventfd" and "fd" replace it.
        int fd = p->ownFd;
        if (name == "eventfd") {
            // The counter starts at 1, so the descriptor is readable at once and the host has a
            // reason to call on_fd. Non-blocking keeps the read there from waiting once the
            // counter has been emptied.
            fd = p->ownFd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
        } else if (name == "fd") {
            fd = atoi(argument.c_str());
        }
        bool ok = false;
        if (fds != nullptr) {
            ok = name == "modfd"  ? fds->modify_fd(p->host, fd, number)
                 : name == "unfd" ? fds->unregister_fd(p->host, fd)
                                  : fds->register_fd(p->host, fd, CLAP_POSIX_FD_READ);
        }
        record(p, name == "modfd" ? "modify_fd" : name == "unfd" ? "unregister_fd" : "register_fd",
               "fd=" + std::to_string(fd) + " -> " + std::to_string(ok));
    } else if (name.rfind("gui", 0) == 0) {
        auto const* gui = hostExtension<clap_host_gui>(p, CLAP_EXT_GUI);
        bool ok = false;
        if (gui != nullptr && name == "guiresize") {
            // For "400x300" the number stops at the x and gives the width, and the height is read
            // behind it. Without an x the search gives npos, and adding 1 wraps to 0, so "400"
            // asks for 400 x 400.
            uint32_t const height = static_cast<uint32_t>(strtoul(argument.c_str() + argument.find('x') + 1, nullptr, 10));
            ok = gui->request_resize(p->host, number, height);
        } else if (gui != nullptr && name == "guishow") {
            ok = gui->request_show(p->host);
        } else if (gui != nullptr && name == "guihide") {
            ok = gui->request_hide(p->host);
        } else if (gui != nullptr && name == "guihints") {
            // This request and closed answer nothing, so their journal line ends in "-> 0" even
            // when the host was called.
            gui->resize_hints_changed(p->host);
        } else if (gui != nullptr && name == "guiclosed") {
            gui->closed(p->host, number != 0);
        }
        // Cuts off the leading "gui": "guishow" is journaled as "host_gui.show".
        record(p, "host_gui." + name.substr(3), argument + " -> " + std::to_string(ok));
    } else if (name == "crash") {
        std::abort(); // a plug-in that takes its host process down
    } else if (name == "hang") {
        // A plug-in stuck for good in the host's call; journaled first so that a test
        // can wait for the moment the call is stuck.
        record(p, "hang");
        // pause returns once a signal handler has run, so the loop is needed to stay stuck.
        for (;;) {
            pause();
        }
    } else if (name == "closefds") {
        // Starts at 3 to leave standard input, output and error open. Numbers that are not open
        // make close fail, which is ignored.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
    } else if (name == "reserve") {
        bool const done = p->hostScratch != nullptr && p->hostScratch->reserve(p->host, number, 1);
        // A refusal resets the size, so a later "scratch" writes nothing even if the host still
        // hands out memory.
        p->scratchReserved = done ? number : 0;
        record(p, "scratch_memory.reserve", argument + " -> " + std::to_string(done));
    } else if (name == "scratch") {
        auto* memory = p->hostScratch != nullptr ? static_cast<uint8_t*>(p->hostScratch->access(p->host)) : nullptr;
        if (memory != nullptr && p->scratchReserved != 0) {
            memory[0] = 1;
            // After "reserve:1024" this is byte 1023. Touching both ends shows whether the whole
            // reservation can be written to.
            memory[p->scratchReserved - 1] = 2;
        }
        record(p, "scratch_memory.access", memory != nullptr ? "memory" : "null");
    } else if (name == "transport") {
        auto const* transport = hostExtension<clap_host_transport_control>(p, CLAP_EXT_TRANSPORT_CONTROL);
        using Call = void (*)(clap_host_transport_control const*, clap_host const*);
        // Lambdas without captures convert to plain function pointers, so a request is added with
        // one entry here. The name is the action's argument, as in "transport:loop1".
        static std::pair<char const*, Call> const calls[] = {
            {"start", [](auto t, auto h) { t->request_start(h); }},
            {"stop", [](auto t, auto h) { t->request_stop(h); }},
            {"continue", [](auto t, auto h) { t->request_continue(h); }},
            {"pause", [](auto t, auto h) { t->request_pause(h); }},
            {"toggleplay", [](auto t, auto h) { t->request_toggle_play(h); }},
            {"jump", [](auto t, auto h) { t->request_jump(h, 5); }},
            {"loopregion", [](auto t, auto h) { t->request_loop_region(h, 1, 2); }},
            {"toggleloop", [](auto t, auto h) { t->request_toggle_loop(h); }},
            {"loop1", [](auto t, auto h) { t->request_enable_loop(h, true); }},
            {"loop0", [](auto t, auto h) { t->request_enable_loop(h, false); }},
            {"record1", [](auto t, auto h) { t->request_record(h, true); }},
            {"record0", [](auto t, auto h) { t->request_record(h, false); }},
            {"togglerecord", [](auto t, auto h) { t->request_toggle_record(h); }},
        };
        // Stays false both when the host has no such extension and when no entry has the name, so
        // "-> 0" does not tell the two apart.
        bool known = false;
        for (auto const& [callName, call] : calls) {
            if (transport != nullptr && argument == callName) {
                call(transport, p->host);
                known = true;
            }
        }
        record(p, "transport_control", argument + " -> " + std::to_string(known));
    } else if (name == "curvedynamic" || name == "curvechanged") {
        auto const* display = hostExtension<clap_host_mini_curve_display>(p, CLAP_EXT_MINI_CURVE_DISPLAY);
        if (display != nullptr && name == "curvedynamic") {
            display->set_dynamic(p->host, number != 0);
        } else if (display != nullptr) {
            display->changed(p->host, number);
        }
        record(p, name == "curvedynamic" ? "mini_curve.set_dynamic" : "mini_curve.changed", argument);
    } else {
        // A misspelt action leaves a line in the journal instead of vanishing. Unlike a misspelt
        // option it does not stop the plug-in from being created.
        record(p, "unknown-action", action);
    }
}

// --- extensions -------------------------------------------------------------------------------

uint32_t audioPortsCount(clap_plugin const* plugin, bool isInput)
{
    TestPlugin* p = self(plugin);
    record(p, "audio_ports.count", isInput ? "in" : "out");
    return static_cast<uint32_t>((isInput ? p->config.audioIn : p->config.audioOut).size());
}

bool audioPortsGet(clap_plugin const* plugin, uint32_t index, bool isInput, clap_audio_port_info* info)
{
    TestPlugin* p = self(plugin);
    record(p, "audio_ports.get", std::string(isInput ? "in " : "out ") + std::to_string(index));
    std::vector<uint32_t> const& counts = isInput ? p->config.audioIn : p->config.audioOut;
    // Refuses before the host's struct is touched, so after a false answer its contents are as the
    // host left them.
    if (index >= counts.size()) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = index;
    snprintf(info->name, sizeof info->name, "%s %u", isInput ? "Input" : "Output", index);
    std::vector<uint32_t> const& mains = isInput ? p->config.inMain : p->config.outMain;
    // Goes through the whole list, so the flag can be on a later port, on several or on none. With
    // "inmain=1" the port at index 1 is main and the first is not.
    for (uint32_t main : mains) {
        if (main == index) {
            info->flags |= CLAP_AUDIO_PORT_IS_MAIN;
        }
    }
    info->channel_count = counts[index];
    // Two channels are stereo and one is mono; other counts, such as 6, get a null type, which
    // leaves the host with the count alone.
    info->port_type = counts[index] == 2 ? CLAP_PORT_STEREO : counts[index] == 1 ? CLAP_PORT_MONO : nullptr;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

clap_plugin_audio_ports const kAudioPorts = {audioPortsCount, audioPortsGet};

bool activationCanActivateWhileProcessing(clap_plugin const* plugin)
{
    record(self(plugin), "audio_ports_activation.can_activate_while_processing");
    return false;
}

// Journals the request and remembers nothing: pluginProcess goes by the buffers it is given,
// whether or not a port was switched off.
bool activationSetActive(clap_plugin const* plugin, bool isInput, uint32_t index, bool isActive, uint32_t sampleSize)
{
    TestPlugin* p = self(plugin);
    record(p, "audio_ports_activation.set_active",
           std::string(isInput ? "in " : "out ") + std::to_string(index) + " " + std::to_string(isActive) + " " +
               std::to_string(sampleSize));
    return !p->config.activationFails;
}

clap_plugin_audio_ports_activation const kActivation = {activationCanActivateWhileProcessing, activationSetActive};

uint32_t notePortsCount(clap_plugin const* plugin, bool isInput)
{
    TestPlugin* p = self(plugin);
    record(p, "note_ports.count", isInput ? "in" : "out");
    return isInput ? p->config.noteIn : p->config.noteOut;
}

bool notePortsGet(clap_plugin const* plugin, uint32_t index, bool isInput, clap_note_port_info* info)
{
    TestPlugin* p = self(plugin);
    record(p, "note_ports.get", std::string(isInput ? "in " : "out ") + std::to_string(index));
    if (index >= (isInput ? p->config.noteIn : p->config.noteOut)) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = index;
    // The bits are passed on as the options gave them, the same for inputs and outputs. They are
    // not checked against each other, so a test can prefer a dialect that is not among the
    // supported ones.
    info->supported_dialects = p->config.dialects;
    info->preferred_dialect = p->config.prefer;
    snprintf(info->name, sizeof info->name, "Notes %u", index);
    return true;
}

clap_plugin_note_ports const kNotePorts = {notePortsCount, notePortsGet};

// Searches from the start and answers the first match, which decides between duplicate ids. The
// position is written only on success; callers use it to index values.
ParamSpec const* findParam(TestPlugin* p, clap_id id, size_t* position)
{
    for (size_t i = 0; i < p->params.size(); ++i) {
        if (p->params[i].id == id) {
            if (position != nullptr) {
                *position = i;
            }
            return &p->params[i];
        }
    }
    return nullptr;
}

uint32_t paramsCount(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "params.count");
    // "many" claims 70000 parameters although params holds 32, to make a host deal with a very
    // long list.
    return p->config.paramSet == "many" ? 70000 : static_cast<uint32_t>(p->params.size());
}

bool paramsGetInfo(clap_plugin const* plugin, uint32_t index, clap_param_info* info)
{
    TestPlugin* p = self(plugin);
    // With "many" a line per call would put up to 70000 lines into the journal for one pass over
    // the list.
    if (!p->config.quiet && p->config.paramSet != "many") {
        record(p, "params.get_info", std::to_string(index));
    }
    ParamSpec spec;
    if (p->config.paramSet == "many") {
        // Uses the index as the id, so the 70000 ids are distinct without a list being stored.
        spec = ParamSpec{index, CLAP_PARAM_IS_AUTOMATABLE, "Many", 0, 1, 0};
    } else if (index < p->params.size() && std::strcmp(p->params[index].name, "Refused") != 0) {
        spec = p->params[index];
    } else {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = spec.id;
    info->flags = spec.flags;
    // A number that differs per index and is not an address. The plug-in finds parameters by id
    // and does not read it back.
    info->cookie = reinterpret_cast<void*>(static_cast<uintptr_t>(0xC00C1E00u + index));
    snprintf(info->name, sizeof info->name, "%s", spec.name);
    snprintf(info->module, sizeof info->module, "Test/");
    info->min_value = spec.min;
    info->max_value = spec.max;
    info->default_value = spec.def;
    return true;
}

// An unknown id answers false and leaves the host's value as it was. For a duplicated id it is the
// first entry's value that is given.
bool paramsGetValue(clap_plugin const* plugin, clap_id id, double* value)
{
    TestPlugin* p = self(plugin);
    size_t position;
    if (findParam(p, id, &position) == nullptr) {
        return false;
    }
    *value = p->values[position];
    return true;
}

bool paramsValueToText(clap_plugin const* plugin, clap_id id, double value, char* text, uint32_t capacity)
{
    TestPlugin* p = self(plugin);
    ParamSpec const* spec = findParam(p, id);
    // Also refuses a capacity of 0, where there is no room even for the ending zero. For larger
    // ones snprintf cuts the text to fit.
    if (spec == nullptr || capacity == 0) {
        return false;
    }
    if (spec->flags & CLAP_PARAM_IS_STEPPED) {
        // The cast drops the fraction towards zero: -3.5 becomes "step -3".
        snprintf(text, capacity, "step %d", static_cast<int>(value));
    } else {
        snprintf(text, capacity, "%.2f", value);
    }
    return true;
}

// Reads a leading number and ignores what follows it, so "12 dB" gives 12. The result is not
// limited to the parameter's range, and "step 3", the text of a stepped parameter, is refused
// because it starts with a letter.
bool paramsTextToValue(clap_plugin const* plugin, clap_id id, char const* text, double* value)
{
    TestPlugin* p = self(plugin);
    if (findParam(p, id) == nullptr) {
        return false;
    }
    char* end = nullptr;
    double const parsed = strtod(text, &end);
    // strtod leaves end at the start when it could not convert anything; comparing the two tells
    // "0" from text that is no number.
    if (end == text) {
        return false; // not a number: rejected
    }
    *value = parsed;
    return true;
}

// Reads every input event as a plug-in does: parameter values are kept, the bytes of
// notes and MIDI messages summed into the answer.
uint32_t applyParamEvents(TestPlugin* p, clap_input_events const* in)
{
    uint32_t sum = 0;
    uint32_t const count = in->size(in);
    for (uint32_t i = 0; i < count; ++i) {
        clap_event_header const* header = in->get(in, i);
        // Type numbers mean something only within their event space, so an event of another space
        // must not be cast to the structs below.
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) {
            continue;
        }
        switch (header->type) {
        case CLAP_EVENT_PARAM_VALUE: {
            auto const* event = reinterpret_cast<clap_event_param_value const*>(header);
            // The id serves as a first guess at the position. In the basic set id 3 is at position
            // 3; in the stepped set id 10 is beyond the five parameters, so findParam searches and
            // overwrites the guess.
            size_t position = event->param_id;
            // Most parameter sets number their parameters by position: no search then.
            if (position < p->params.size() && p->params[position].id == event->param_id) {
                // Note, channel and key of the event are not looked at, so a change meant for one
                // note also replaces the parameter's single value.
                p->values[position] = event->value;
            } else if (findParam(p, event->param_id, &position) != nullptr) {
                p->values[position] = event->value;
            }
            break;
        }
        case CLAP_EVENT_MIDI: {
            auto const* event = reinterpret_cast<clap_event_midi const*>(header);
            sum += header->time + event->data[0] + event->data[1] + event->data[2];
            break;
        }
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF: {
            auto const* event = reinterpret_cast<clap_event_note const*>(header);
            // A note-on at time 0, channel 0, key 60 with velocity 0.8 adds 0 + 60 + 1 = 61. The
            // sum has no meaning beyond using the fields; unsigned arithmetic lets it wrap.
            sum += header->time + static_cast<uint32_t>(event->channel + event->key) + (event->velocity > 0.5 ? 1 : 0);
            break;
        }
        // Other core events, such as modulation, gestures and system exclusive, are fetched but
        // change nothing.
        default:
            break;
        }
    }
    return sum;
}

// Applies the input before reporting, so the values sent back include the changes that came in
// with this call. It pushes to the list it was given and runs no actions; the output pointer the
// push actions need is not set here.
void paramsFlush(clap_plugin const* plugin, clap_input_events const* in, clap_output_events const* out)
{
    TestPlugin* p = self(plugin);
    record(p, "params.flush", "in=" + std::to_string(in->size(in)));
    applyParamEvents(p, in);
    // Reports each parameter's value back, as a plug-in whose editor changed them would.
    for (size_t i = 0; i < p->params.size(); ++i) {
        clap_event_param_value event{};
        pushHeader(event.header, sizeof event, 0, CLAP_EVENT_PARAM_VALUE);
        event.param_id = p->params[i].id;
        event.note_id = -1;
        event.port_index = event.channel = event.key = -1;
        // By position, so the two entries of a duplicated id are both reported, each with its own
        // value.
        event.value = p->values[i];
        out->try_push(out, &event.header);
    }
}

clap_plugin_params const kParams = {paramsCount, paramsGetInfo, paramsGetValue, paramsValueToText, paramsTextToValue, paramsFlush};
// Without text_to_value: not usable by a host.
clap_plugin_params const kBrokenParams = {paramsCount, paramsGetInfo, paramsGetValue, paramsValueToText, nullptr, paramsFlush};

// The colour is written as eight hex digits in the order alpha, red, green, blue, so opaque red is
// "FFFF0000". A null colour gives "00000000", the same as a transparent black one.
void indicationSetMapping(clap_plugin const* plugin, clap_id id, bool hasMapping, clap_color const* color,
                          char const* label, char const* description)
{
    char text[96];
    snprintf(text, sizeof text, "%u %d %02X%02X%02X%02X", id, hasMapping, color != nullptr ? color->alpha : 0,
             color != nullptr ? color->red : 0, color != nullptr ? color->green : 0, color != nullptr ? color->blue : 0);
    // Label and description are appended outside the fixed buffer, as their length is the host's
    // choice. Null is written as "(null)" to keep it apart from an empty text.
    record(self(plugin), "param_indication.set_mapping",
           std::string(text) + " " + (label != nullptr ? label : "(null)") + " " + (description != nullptr ? description : "(null)"));
}

void indicationSetAutomation(clap_plugin const* plugin, clap_id id, uint32_t state, clap_color const* color)
{
    char text[64];
    snprintf(text, sizeof text, "%u %u %02X%02X%02X%02X", id, state, color != nullptr ? color->alpha : 0,
             color != nullptr ? color->red : 0, color != nullptr ? color->green : 0, color != nullptr ? color->blue : 0);
    record(self(plugin), "param_indication.set_automation", text);
}

clap_plugin_param_indication const kIndication = {indicationSetMapping, indicationSetAutomation};

// Answers the current value, which starts as the option's number and changes with a "latency:N"
// action.
uint32_t latencyGet(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "latency.get");
    return p->latency.load();
}

clap_plugin_latency const kLatency = {latencyGet};

bool renderHasHardRealtimeRequirement(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "render.has_hard_realtime_requirement");
    return p->config.hardRealtime;
}

bool renderSet(clap_plugin const* plugin, clap_plugin_render_mode mode)
{
    record(self(plugin), "render.set", std::to_string(mode));
    return true;
}

clap_plugin_render const kRender = {renderHasHardRealtimeRequirement, renderSet};

// Reads the configuration at each call, so a host that asks again after voice_info.changed gets
// the count the action has set.
bool voiceInfoGet(clap_plugin const* plugin, clap_voice_info* info)
{
    TestPlugin* p = self(plugin);
    record(p, "voice_info.get");
    info->voice_count = p->config.voiceCount;
    info->voice_capacity = p->config.voiceCapacity;
    info->flags = p->config.voiceOverlap ? CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES : 0;
    return true;
}

clap_plugin_voice_info const kVoiceInfo = {voiceInfoGet};

struct TableNoteName {
    int16_t key;
    int16_t channel;
    char const* name; // null: get answers false; "@": 256 bytes without a terminating zero
};

// Mixes good and bad entries: key 200 and channels 300 and -2 are out of range, two entries are
// blank, and key 60 on channel 0 is named twice. The count includes the null name at position 10,
// so the host meets a refusal in the middle of the list.
TableNoteName const NOTE_NAME_TABLE[] = {
    {60, 0, "Kick"},        {60, -1, "Any Kick"},   {-1, 3, "Channel Three"}, {200, 0, "Bad key"},
    {12, 0, " \t\r\n "},   {13, 0, ""},            {10, 300, "Bad channel"}, {11, -2, "Bad channel too"},
    {60, 0, "Snare"},       {61, 1, "Caf\xE9"},     {62, 1, nullptr},         {62, 2, "@"},
    {-1, -1, "Other"},      {63, 0, "Snare"},
};
// Just the last entry has a valid key, a valid channel and a visible name; a host that stops at
// the first bad one misses it.
TableNoteName const NOTE_NAME_CHANNELS[] = {
    {10, 300, "Bad channel"}, {11, -2, "Bad channel too"}, {12, 0, "   "}, {60, 0, "Kick"},
};
constexpr uint32_t MANY_NOTE_NAMES = 20000;

// Text other than "channels" gets the full table, including "broken", whose count is still
// answered.
std::pair<TableNoteName const*, size_t> noteNameTable(TestPlugin* p)
{
    if (p->config.noteNames == "channels") {
        return {NOTE_NAME_CHANNELS, std::size(NOTE_NAME_CHANNELS)};
    }
    return {NOTE_NAME_TABLE, std::size(NOTE_NAME_TABLE)};
}

uint32_t noteNameCount(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "note_name.count");
    return p->config.noteNames == "many" ? MANY_NOTE_NAMES : static_cast<uint32_t>(noteNameTable(p).second);
}

bool noteNameGet(clap_plugin const* plugin, uint32_t index, clap_note_name* noteName)
{
    TestPlugin* p = self(plugin);
    // -1 means every port. It is written before the index is checked, so it is set even when the
    // answer is false.
    noteName->port = -1;
    if (p->config.noteNames == "many") {
        if (index >= MANY_NOTE_NAMES) {
            return false;
        }
        // Index 0 gives channel -1 and key -1, index 129 gives channel 0 and key -1, and the last
        // one, 19999, gives channel 154 and key 3. No pair repeats, but from index 2193 on the
        // channel is above 15.
        noteName->channel = static_cast<int16_t>(index / 129 - 1);
        noteName->key = static_cast<int16_t>(index % 129 - 1);
        snprintf(noteName->name, sizeof noteName->name, "n%u", index);
        return true;
    }
    auto const [table, size] = noteNameTable(p);
    // Short-circuiting keeps the table from being read past its end; a null name inside it is
    // refused like an index that does not exist.
    if (index >= size || table[index].name == nullptr) {
        return false;
    }
    TableNoteName const& entry = table[index];
    noteName->key = entry.key;
    noteName->channel = entry.channel;
    if (std::strcmp(entry.name, "@") == 0) {
        // Fills the whole array and leaves no ending zero, so a host must stop at the array's
        // size.
        std::memset(noteName->name, 'x', sizeof noteName->name);
    } else {
        snprintf(noteName->name, sizeof noteName->name, "%s", entry.name);
    }
    return true;
}

clap_plugin_note_name const kNoteName = {noteNameCount, noteNameGet};
clap_plugin_note_name const kBrokenNoteName = {noteNameCount, nullptr};

uint32_t remoteControlsCount(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "remote_controls.count");
    // "broken" has no digits and so counts as 0 pages.
    return static_cast<uint32_t>(strtoul(p->config.remotes.c_str(), nullptr, 10));
}

bool remoteControlsGet(clap_plugin const* plugin, uint32_t index, clap_remote_controls_page* page)
{
    TestPlugin* p = self(plugin);
    // Page 1 is included in the count yet refused here, so a host has to go on to page 2 after a
    // false answer.
    if (index == 1 || index >= strtoul(p->config.remotes.c_str(), nullptr, 10)) {
        return false;
    }
    snprintf(page->section_name, sizeof page->section_name, "%s", index == 0 ? "Sekti\xF6n" : "Section");
    page->page_id = 100 + index;
    snprintf(page->page_name, sizeof page->page_name, "Page %u", index);
    for (uint32_t i = 0; i < CLAP_REMOTE_CONTROLS_COUNT; ++i) {
        // Eight ids per page in sequence: page 2 refers to 16 to 23. Whether such parameters exist
        // depends on the parameter set; the basic one ends at 3.
        page->param_ids[i] = index * 8 + i;
    }
    page->is_for_preset = true;
    return true;
}

clap_plugin_remote_controls const kRemoteControls = {remoteControlsCount, remoteControlsGet};
clap_plugin_remote_controls const kBrokenRemoteControls = {remoteControlsCount, nullptr};

double gainGet(clap_plugin const* plugin)
{
    return self(plugin)->config.gainValue;
}

clap_plugin_gain_adjustment_metering const kGain = {gainGet};

void threadPoolExec(clap_plugin const* plugin, uint32_t task)
{
    TestPlugin* p = self(plugin);
    // The requesting thread may run tasks itself. It is then left unmarked, so that its lines say
    // "audio" as they do for the rest of the block.
    bool const onRequestingThread = std::this_thread::get_id() == p->processThread;
    char const* const previous = tThreadKind;
    if (!onRequestingThread) {
        tThreadKind = "pool";
    }
    // Asked of the host separately because the thread word comes from tThreadKind on pool threads.
    // The two together show whether the host counts its pool threads as audio threads.
    bool const audio = p->hostThreadCheck != nullptr && p->hostThreadCheck->is_audio_thread(p->host);
    record(p, "exec", std::to_string(task) + " audio=" + std::to_string(audio));
    // Limited to one task so that the actions run once per request and not once per task.
    if (task == 0) {
        runActions(p, p->config.atExec);
    }
    // The thread goes back to the host and may later make other calls into the plug-in, which must
    // not be journaled as "pool".
    tThreadKind = previous;
}

clap_plugin_thread_pool const kThreadPool = {threadPoolExec};

void undoDeltaProperties(clap_plugin const* plugin, clap_undo_delta_properties* properties)
{
    record(self(plugin), "undo_delta.get_delta_properties");
    properties->has_delta = true;
    properties->are_deltas_persistent = true;
    properties->format_version = 3;
}

bool undoDeltaCanUse(clap_plugin const*, clap_id version)
{
    return version == 3;
}

void logToHost(TestPlugin* p, clap_log_severity severity, char const* message);

// Serves as both undo and redo in kUndoDelta, so the journal does not tell them apart. The delta
// is copied by its size as text and needs no ending zero.
bool undoDeltaApply(clap_plugin const* plugin, clap_id version, void const* delta, size_t size)
{
    TestPlugin* p = self(plugin);
    record(p, "undo_delta.apply", std::to_string(size) + " v" + std::to_string(version) + " " +
                                      std::string(static_cast<char const*>(delta), size));
    if (p->config.undoFails == "log") {
        logToHost(p, CLAP_LOG_ERROR, "test plug-in could not apply the delta");
    }
    // Succeeds unless undofails was given with a value; the call has been journaled by then in
    // either case.
    return p->config.undoFails.empty();
}

clap_plugin_undo_delta const kUndoDelta = {undoDeltaProperties, undoDeltaCanUse, undoDeltaApply, undoDeltaApply};

clap_plugin_undo_context const kUndoContext = {
    [](clap_plugin const* plugin, bool can) { record(self(plugin), "undo_context.set_can_undo", std::to_string(can)); },
    [](clap_plugin const* plugin, bool can) { record(self(plugin), "undo_context.set_can_redo", std::to_string(can)); },
    [](clap_plugin const* plugin, char const* name) { record(self(plugin), "undo_context.set_undo_name", name); },
    [](clap_plugin const* plugin, char const* name) { record(self(plugin), "undo_context.set_redo_name", name); },
};

void logToHost(TestPlugin* p, clap_log_severity severity, char const* message)
{
    if (p->hostLog != nullptr) {
        p->hostLog->log(p->host, severity, message);
    }
}

// Writes the state in pieces of at most 3 bytes, as plug-ins may.
bool stateSave(clap_plugin const* plugin, clap_ostream const* stream)
{
    TestPlugin* p = self(plugin);
    record(p, "state.save", std::to_string(p->stateBytes.size()));
    bool wrote = true;
    // Moves on by what the stream says it took, which may be less than offered. With a stream that
    // takes everything, 7 bytes go out as 3, 3 and 1; an empty state makes no write call.
    for (size_t done = 0; done < p->stateBytes.size();) {
        uint64_t const piece = std::min<size_t>(3, p->stateBytes.size() - done);
        int64_t const written = stream->write(stream, p->stateBytes.data() + done, piece);
        // 0 counts as a failure like a negative answer, because repeating a write that takes
        // nothing would not end.
        if (written <= 0) {
            record(p, "state.save.write", std::to_string(written));
            wrote = false;
            break;
        }
        done += static_cast<size_t>(written);
    }
    // Comes after the writing, so the host may hold complete bytes together with a failed answer
    // and must go by the answer.
    if (p->config.saveFails) {
        logToHost(p, CLAP_LOG_ERROR, "test plug-in could not save");
        return false;
    }
    return wrote || p->config.saveIgnoresFailure;
}

// Reads to the end in pieces of 5 bytes and journals what came.
bool stateLoad(clap_plugin const* plugin, clap_istream const* stream)
{
    TestPlugin* p = self(plugin);
    std::string bytes;
    char piece[5];
    int64_t read = 0;
    // In CLAP 0 marks the end and a negative number an error; both end the loop, and the test
    // below tells them apart.
    while ((read = stream->read(stream, piece, sizeof piece)) > 0) {
        bytes.append(piece, static_cast<size_t>(read));
    }
    // Written before the outcome is decided, so the bytes received are in the journal even when
    // the load then fails.
    record(p, "state.load", std::to_string(bytes.size()) + (read < 0 ? " error" : "") + " " + bytes);
    if (read < 0 || p->config.loadFails) {
        return false;
    }
    // Replaced only at the end of a successful load; a failed one leaves the earlier state to be
    // saved again.
    p->stateBytes = bytes;
    return true;
}

clap_plugin_state const kState = {stateSave, stateLoad};

bool presetLoadFromLocation(clap_plugin const* plugin, uint32_t kind, char const* location, char const* loadKey)
{
    TestPlugin* p = self(plugin);
    // Brackets mark where the texts begin and end, so an empty load key "[]" differs from a
    // missing one "[(null)]".
    record(p, "preset_load.from_location", std::to_string(kind) + " [" + (location != nullptr ? location : "(null)") +
                                               "] [" + (loadKey != nullptr ? loadKey : "(null)") + "]");
    if (p->config.presetLoadFails) {
        logToHost(p, CLAP_LOG_ERROR, "test plug-in has no such preset");
        return false;
    }
    return true;
}

clap_plugin_preset_load const kPresetLoad = {presetLoadFromLocation};

void trackInfoChanged(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    auto const* host = hostExtension<clap_host_track_info>(p, CLAP_EXT_TRACK_INFO);
    // Zeroed first, so that when the host has no track info or refuses, the line starts with 0 and
    // the fields hold defined values.
    clap_track_info info{};
    bool const got = host != nullptr && host->get(p->host, &info);
    char text[400];
    snprintf(text, sizeof text, "%d flags=%llu color=%u,%u,%u,%u channels=%d type=%s name=%s", got,
             static_cast<unsigned long long>(info.flags), info.color.alpha, info.color.red, info.color.green,
             info.color.blue, info.audio_channel_count, info.audio_port_type != nullptr ? info.audio_port_type : "(null)",
             info.name);
    record(p, "track_info.changed", text);
}

clap_plugin_track_info const kTrackInfo = {trackInfoChanged};

void projectLocationSet(clap_plugin const* plugin, clap_project_location_element const* path, uint32_t count)
{
    TestPlugin* p = self(plugin);
    // The count comes on a line of its own, so an empty path leaves a trace too. The elements
    // follow in the host's order.
    record(p, "project_location.set", std::to_string(count));
    for (uint32_t i = 0; i < count; ++i) {
        clap_project_location_element const& e = path[i];
        char text[1500];
        snprintf(text, sizeof text, "flags=%llu kind=%u index=%u color=%u,%u,%u,%u id=%s name=%s",
                 static_cast<unsigned long long>(e.flags), e.kind, e.index, e.color.alpha, e.color.red, e.color.green,
                 e.color.blue, e.id, e.name);
        record(p, "project_location.element", text);
    }
}

clap_plugin_project_location const kProjectLocation = {projectLocationSet};

uint32_t curveCount(clap_plugin const* plugin)
{
    return self(plugin)->config.curveCount;
}

uint32_t curveRender(clap_plugin const* plugin, clap_mini_curve_display_curve_data* curves, uint32_t count)
{
    TestPlugin* p = self(plugin);
    record(p, "mini_curve.render", std::to_string(count));
    // Bounded by the host's array and by the number to answer. With "curves=2,5" and room for 2 it
    // fills 2 and still answers 5, so a host must not trust the answer as an index limit.
    uint32_t const filled = std::min(count, p->config.curvesRendered);
    for (uint32_t i = 0; i < filled; ++i) {
        curves[i].curve_kind = static_cast<int32_t>(i + 1);
        for (uint32_t j = 0; j < curves[i].values_count; ++j) {
            // Curve 1 gets 1000, 1001, 1002 and so on, so a value tells its curve and its
            // position. Larger results wrap at 65536.
            curves[i].values[j] = static_cast<uint16_t>(1000 * i + j);
        }
    }
    return p->config.curvesRendered;
}

void curveSetObserved(clap_plugin const* plugin, bool observed)
{
    record(self(plugin), "mini_curve.set_observed", std::to_string(observed));
}

bool curveAxisName(clap_plugin const*, uint32_t, char* x, char* y, uint32_t capacity)
{
    snprintf(x, capacity, "Hz");
    snprintf(y, capacity, "dB");
    return true;
}

clap_plugin_mini_curve_display const kMiniCurve = {curveCount, curveRender, curveSetObserved, curveAxisName};

// --- plug-in calls ---------------------------------------------------------------------------------

bool pluginInit(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    // The host's extensions are fetched here and not at creation, since CLAP allows asking from
    // init on. They come before the journal line and the actions, as both make use of them.
    p->hostLog = hostExtension<clap_host_log>(p, CLAP_EXT_LOG);
    p->hostThreadCheck = hostExtension<clap_host_thread_check>(p, CLAP_EXT_THREAD_CHECK);
    p->hostThreadPool = hostExtension<clap_host_thread_pool>(p, CLAP_EXT_THREAD_POOL);
    p->hostLatency = hostExtension<clap_host_latency>(p, CLAP_EXT_LATENCY);
    p->hostParams = hostExtension<clap_host_params>(p, CLAP_EXT_PARAMS);
    p->hostContextMenu = hostExtension<clap_host_context_menu>(p, CLAP_EXT_CONTEXT_MENU);
    p->hostAudioPorts = hostExtension<clap_host_audio_ports>(p, CLAP_EXT_AUDIO_PORTS);
    p->hostNotePorts = hostExtension<clap_host_note_ports>(p, CLAP_EXT_NOTE_PORTS);
    p->hostState = hostExtension<clap_host_state>(p, CLAP_EXT_STATE);
    p->hostNoteName = hostExtension<clap_host_note_name>(p, CLAP_EXT_NOTE_NAME);
    p->hostRemoteControls = hostExtension<clap_host_remote_controls>(p, CLAP_EXT_REMOTE_CONTROLS);
    p->hostVoiceInfo = hostExtension<clap_host_voice_info>(p, CLAP_EXT_VOICE_INFO);
    p->hostScratch = hostExtension<clap_host_scratch_memory>(p, CLAP_EXT_SCRATCH_MEMORY);
    if (p->config.undo) {
        record(p, "host.get_extension", CLAP_EXT_UNDO);
        // The answer is dropped; what counts is that the host was asked.
        p->host->get_extension(p->host, CLAP_EXT_UNDO);
    }
    record(p, "init");
    runActions(p, p->config.atInit);
    // A failing init has still journaled its call and run its actions. As for activate and start,
    // the failure is in the answer alone.
    return p->config.fail != "init";
}

void pluginDestroy(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "destroy");
    // Runs before the joins, because these actions may start further workers.
    runActions(p, p->config.atDestroy);
    for (std::thread& worker : p->workers) {
        // The workers use the plug-in object, so none may be running when it is deleted below. The
        // call blocks until the slowest one is done.
        worker.join();
    }
    guiDestroyWindow(p);
    if (p->ownFd >= 0) {
        close(p->ownFd);
    }
    // The struct passed in is part of this object, so nothing may use it or p after this.
    delete p;
}

bool pluginActivate(clap_plugin const* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    TestPlugin* p = self(plugin);
    char rate[32];
    // Writes round rates without decimals: 48000.0 becomes "48000".
    snprintf(rate, sizeof rate, "%g", sampleRate);
    record(p, "activate", std::string(rate) + " " + std::to_string(minFrames) + " " + std::to_string(maxFrames));
    runActions(p, p->config.atActivate);
    return p->config.fail != "activate";
}

void pluginDeactivate(clap_plugin const* plugin)
{
    record(self(plugin), "deactivate");
}

bool pluginStartProcessing(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "start_processing");
    runActions(p, p->config.atStart);
    return p->config.fail != "start";
}

void pluginStopProcessing(clap_plugin const* plugin)
{
    record(self(plugin), "stop_processing");
}

void pluginReset(clap_plugin const* plugin)
{
    record(self(plugin), "reset");
}

// Turns an event into the text of an "event" line. Integers are passed as they are, so a wildcard
// shows as -1.
std::string describeEvent(clap_event_header const* header)
{
    char text[160];
    int const time = static_cast<int>(header->time);
    // Tested first, since the structs in the switch belong to the core space alone.
    if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) {
        snprintf(text, sizeof text, "t=%d space=%u type=%u", time, header->space_id, header->type);
        return text;
    }
    switch (header->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE: {
        auto const* note = reinterpret_cast<clap_event_note const*>(header);
        snprintf(text, sizeof text, "t=%d note%s id=%d port=%d ch=%d key=%d vel=%g", time,
                 header->type == CLAP_EVENT_NOTE_ON ? "on" : header->type == CLAP_EVENT_NOTE_OFF ? "off" : "choke",
                 note->note_id, note->port_index, note->channel, note->key, note->velocity);
        break;
    }
    case CLAP_EVENT_NOTE_EXPRESSION: {
        auto const* expression = reinterpret_cast<clap_event_note_expression const*>(header);
        snprintf(text, sizeof text, "t=%d expression=%d ch=%d key=%d value=%g", time, expression->expression_id,
                 expression->channel, expression->key, expression->value);
        break;
    }
    case CLAP_EVENT_PARAM_VALUE:
    case CLAP_EVENT_PARAM_MOD: {
        // Modulation is read through the struct for values. The two have the same layout in CLAP,
        // the amount taking the place of the value.
        auto const* param = reinterpret_cast<clap_event_param_value const*>(header);
        snprintf(text, sizeof text, "t=%d param%s id=%u note=%d port=%d ch=%d key=%d value=%g", time,
                 header->type == CLAP_EVENT_PARAM_VALUE ? "value" : "mod", param->param_id, param->note_id,
                 param->port_index, param->channel, param->key, param->value);
        break;
    }
    case CLAP_EVENT_MIDI: {
        auto const* midi = reinterpret_cast<clap_event_midi const*>(header);
        snprintf(text, sizeof text, "t=%d midi %02X %02X %02X", time, midi->data[0], midi->data[1], midi->data[2]);
        break;
    }
    case CLAP_EVENT_MIDI_SYSEX: {
        auto const* sysex = reinterpret_cast<clap_event_midi_sysex const*>(header);
        snprintf(text, sizeof text, "t=%d sysex size=%u", time, sysex->size);
        break;
    }
    default:
        snprintf(text, sizeof text, "t=%d type=%u", time, header->type);
    }
    return text;
}

clap_process_status pluginProcess(clap_plugin const* plugin, clap_process const* process)
{
    TestPlugin* p = self(plugin);
    // Stored before the flag below, on which threadKind relies. It keeps its value after the
    // block, so it means something only while the flag is set.
    p->processThread = std::this_thread::get_id();
    p->inProcess.store(true);
    p->out = process->out_events;
    if (!p->config.quiet) {
        record(p, "process", "frames=" + std::to_string(process->frames_count) + " events=" +
                                 std::to_string(process->in_events->size(process->in_events)));
    }
    // Describes the events before they are applied, in the order of the host's list. It works
    // together with noread, which skips only the applying.
    if (p->config.journalEvents) {
        uint32_t const count = process->in_events->size(process->in_events);
        for (uint32_t i = 0; i < count; ++i) {
            record(p, "event", describeEvent(process->in_events->get(process->in_events, i)));
        }
    }
    if (!p->config.noRead) {
        p->noteInputSum = applyParamEvents(p, process->in_events);
    }
    // Input to output, port by port and channel by channel; the rest silent.
    for (uint32_t port = 0; port < process->audio_outputs_count; ++port) {
        // Null channel pointers are skipped. An output channel without an input of the same port
        // and channel is silent: mono in and stereo out copies the left channel and zeroes the
        // right.
        clap_audio_buffer const& output = process->audio_outputs[port];
        for (uint32_t channel = 0; channel < output.channel_count; ++channel) {
            float* target = output.data32 != nullptr ? output.data32[channel] : nullptr;
            if (target == nullptr) {
                continue;
            }
            float const* source = nullptr;
            if (port < process->audio_inputs_count && channel < process->audio_inputs[port].channel_count &&
                process->audio_inputs[port].data32 != nullptr) {
                source = process->audio_inputs[port].data32[channel];
            }
            for (uint32_t frame = 0; frame < process->frames_count; ++frame) {
                // Copies frame by frame, so an input and an output that share one buffer give the
                // right result too.
                target[frame] = source != nullptr ? source[frame] : 0.0f;
            }
        }
    }
    // Last in the block and before the output pointer is cleared, because the push actions need
    // it. After this the host's event list must not be touched.
    runActions(p, p->config.atProcess);
    p->out = nullptr;
    p->inProcess.store(false);
    return p->config.status;
}

void timerSupportOnTimer(clap_plugin const* plugin, clap_id timerId)
{
    TestPlugin* p = self(plugin);
    record(p, "on_timer", "id=" + std::to_string(timerId));
    runActions(p, p->config.atTimer);
}

clap_plugin_timer_support const kTimerSupport = {timerSupportOnTimer};

void fdSupportOnFd(clap_plugin const* plugin, int fd, clap_posix_fd_flags flags)
{
    TestPlugin* p = self(plugin);
    record(p, "on_fd", "fd=" + std::to_string(fd) + " flags=" + std::to_string(flags));
    // Reading sets the eventfd's counter back to 0; left unread it would stay readable and the
    // host would be called again and again. A descriptor registered with "fd:N" is not read.
    if (fd == p->ownFd) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t const read = ::read(fd, &count, sizeof count);
    }
    // After the emptying, so an "unfd" or "modfd" here finds the descriptor no longer readable.
    runActions(p, p->config.atFd);
}

clap_plugin_posix_fd_support const kPosixFdSupport = {fdSupportOnFd};

bool guiIsApiSupported(clap_plugin const* plugin, char const* api, bool isFloating)
{
    TestPlugin* p = self(plugin);
    std::string const& kind = p->config.gui;
    // Accepts X11 alone. "both" takes either kind, while "embedded" and "floating" match one value
    // of the flag.
    bool const supported = std::strcmp(api, CLAP_WINDOW_API_X11) == 0 &&
                           (kind == "both" || kind == (isFloating ? "floating" : "embedded"));
    record(p, "gui.is_api_supported", std::string(api) + " " + std::to_string(isFloating) + " -> " +
                                          std::to_string(supported));
    return supported;
}

// With guiprefer=floating it names an API that guiIsApiSupported refuses, so the host has to try
// others itself. Otherwise it answers false and leaves the results unset.
bool guiGetPreferredApi(clap_plugin const* plugin, char const** api, bool* isFloating)
{
    TestPlugin* p = self(plugin);
    record(p, "gui.get_preferred_api");
    if (!p->config.guiPreferFloating) {
        return false;
    }
    *api = "cocoa";
    *isFloating = true;
    return true;
}

// Creates no window: the embedded one needs its parent and is made in guiSetParent. A floating
// editor gets no window at all and exists in the journal only.
bool guiCreate(clap_plugin const* plugin, char const* api, bool isFloating)
{
    record(self(plugin), "gui.create", std::string(api) + " " + std::to_string(isFloating));
    return true;
}

// Called from gui.destroy, before a new parent and from pluginDestroy. The null connection marks
// that there is no window, so a repeated call does nothing.
void guiDestroyWindow(TestPlugin* p)
{
    if (p->guiConnection != nullptr) {
        xcb_destroy_window(p->guiConnection, p->guiWindow);
        // xcb keeps requests in a buffer, so the destruction is sent off before the connection
        // closes.
        xcb_flush(p->guiConnection);
        xcb_disconnect(p->guiConnection);
        p->guiConnection = nullptr;
        p->guiWindow = 0;
    }
}

void guiDestroy(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "gui.destroy");
    guiDestroyWindow(p);
}

bool guiSetScale(clap_plugin const* plugin, double scale)
{
    char text[32];
    snprintf(text, sizeof text, "%g", scale);
    record(self(plugin), "gui.set_scale", text);
    return true;
}

bool guiGetSize(clap_plugin const* plugin, uint32_t* width, uint32_t* height)
{
    TestPlugin* p = self(plugin);
    *width = p->guiWidth;
    *height = p->guiHeight;
    record(p, "gui.get_size", std::to_string(*width) + "x" + std::to_string(*height));
    return true;
}

bool guiCanResize(clap_plugin const* plugin)
{
    return self(plugin)->config.guiResizable;
}

// Fills in the hints even when resizing is off, but then answers false. The 2:1 ratio is only
// stated: neither guiAdjustSize nor guiSetSize applies it.
bool guiGetResizeHints(clap_plugin const* plugin, clap_gui_resize_hints* hints)
{
    TestPlugin* p = self(plugin);
    record(p, "gui.get_resize_hints");
    hints->can_resize_horizontally = hints->can_resize_vertically = p->config.guiResizable;
    hints->preserve_aspect_ratio = p->config.guiResizable;
    hints->aspect_ratio_width = 2;
    hints->aspect_ratio_height = 1;
    return p->config.guiResizable;
}

// Works on the host's two numbers in place: 457 x 80 becomes 450 x 100. Raising the width to 200
// before rounding keeps it from falling below the minimum.
bool guiAdjustSize(clap_plugin const* plugin, uint32_t* width, uint32_t* height)
{
    TestPlugin* p = self(plugin);
    record(p, "gui.adjust_size", std::to_string(*width) + "x" + std::to_string(*height));
    if (!p->config.guiResizable) {
        return false;
    }
    *width = std::max<uint32_t>(*width, 200) / 10 * 10;
    *height = std::max<uint32_t>(*height, 100);
    return true;
}

// Takes the size as it comes, without the rounding of guiAdjustSize; a host is expected to have
// adjusted it. Not being resizable, it refuses and keeps the old size.
bool guiSetSize(clap_plugin const* plugin, uint32_t width, uint32_t height)
{
    TestPlugin* p = self(plugin);
    record(p, "gui.set_size", std::to_string(width) + "x" + std::to_string(height));
    if (!p->config.guiResizable) {
        return false;
    }
    p->guiWidth = width;
    p->guiHeight = height;
    if (p->guiConnection != nullptr) {
        // xcb reads the values in the order of the mask's bits, width before height.
        uint32_t const size[] = {width, height};
        xcb_configure_window(p->guiConnection, p->guiWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(p->guiConnection);
    }
    return true;
}

bool guiSetParent(clap_plugin const* plugin, clap_window const* window)
{
    TestPlugin* p = self(plugin);
    record(p, "gui.set_parent");
    // A second parent replaces the first window instead of adding another one.
    guiDestroyWindow(p);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect answers an object even on failure, and that object has to be released as
        // well.
        xcb_disconnect(connection);
        return false;
    }
    p->guiConnection = connection;
    p->guiWindow = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, p->guiWindow, static_cast<uint32_t>(window->x11), 0, 0,
                      static_cast<uint16_t>(p->guiWidth), static_cast<uint16_t>(p->guiHeight), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Until now the requests may only sit in xcb's buffer. Waiting for the reply to the focus
    // query below sends them and makes sure that the server has dealt with them.
    xcb_map_window(connection, p->guiWindow);
    // The host looks for this window right after set_parent returns.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return true;
}

bool guiSetTransient(clap_plugin const* plugin, clap_window const* window)
{
    record(self(plugin), "gui.set_transient", std::to_string(window->x11));
    return true;
}

void guiSuggestTitle(clap_plugin const* plugin, char const* title)
{
    record(self(plugin), "gui.suggest_title", title);
}

bool guiShow(clap_plugin const* plugin)
{
    record(self(plugin), "gui.show");
    return true;
}

bool guiHide(clap_plugin const* plugin)
{
    record(self(plugin), "gui.hide");
    return true;
}

clap_plugin_gui const kGui = {guiIsApiSupported, guiGetPreferredApi, guiCreate,      guiDestroy,
                              guiSetScale,       guiGetSize,         guiCanResize,   guiGetResizeHints,
                              guiAdjustSize,     guiSetSize,         guiSetParent,   guiSetTransient,
                              guiSuggestTitle,   guiShow,            guiHide};
clap_plugin_gui const kGuiWithoutTitle = {guiIsApiSupported, guiGetPreferredApi, guiCreate,    guiDestroy,
                                          guiSetScale,       guiGetSize,         guiCanResize, guiGetResizeHints,
                                          guiAdjustSize,     guiSetSize,         guiSetParent, guiSetTransient,
                                          nullptr,           guiShow,            guiHide};

// An extension switched off in the configuration matches no branch and ends as null, like an
// unknown name. The answers point to constants of the library, shared by its instances, so they
// stay valid while it is loaded.
void const* pluginGetExtension(clap_plugin const* plugin, char const* id)
{
    TestPlugin* p = self(plugin);
    Config const& c = p->config;
    std::string const name = id;
    void const* extension = nullptr;
    if (name == CLAP_EXT_AUDIO_PORTS && c.audioPorts) extension = &kAudioPorts;
    else if (name == CLAP_EXT_AUDIO_PORTS_ACTIVATION && c.activation) extension = &kActivation;
    else if (name == CLAP_EXT_NOTE_PORTS && c.notePorts) extension = &kNotePorts;
    else if (name == CLAP_EXT_PARAMS && c.params) extension = c.paramsBroken ? &kBrokenParams : &kParams;
    else if (name == CLAP_EXT_PARAM_INDICATION && c.indication) extension = &kIndication;
    else if (name == CLAP_EXT_LATENCY && c.latency) extension = &kLatency;
    else if (name == CLAP_EXT_RENDER && c.render) extension = &kRender;
    else if (name == CLAP_EXT_VOICE_INFO && c.voiceInfo) extension = &kVoiceInfo;
    else if (name == CLAP_EXT_NOTE_NAME && !c.noteNames.empty())
        extension = c.noteNames == "broken" ? &kBrokenNoteName : &kNoteName;
    else if (name == CLAP_EXT_REMOTE_CONTROLS && !c.remotes.empty())
        extension = c.remotes == "broken" ? &kBrokenRemoteControls : &kRemoteControls;
    else if (name == CLAP_EXT_GAIN_ADJUSTMENT_METERING && c.gain) extension = &kGain;
    else if (name == CLAP_EXT_THREAD_POOL && c.threadPool) extension = &kThreadPool;
    else if (name == CLAP_EXT_UNDO_DELTA && c.undo && !c.undoNoDelta) extension = &kUndoDelta;
    else if (name == CLAP_EXT_UNDO_CONTEXT && c.undoContext) extension = &kUndoContext;
    else if (name == CLAP_EXT_TRACK_INFO && c.trackInfo) extension = &kTrackInfo;
    else if (name == CLAP_EXT_PROJECT_LOCATION && c.projectLocation) extension = &kProjectLocation;
    else if (name == CLAP_EXT_MINI_CURVE_DISPLAY && c.curves) extension = &kMiniCurve;
    else if (name == CLAP_EXT_STATE && c.state) extension = &kState;
    else if (name == CLAP_EXT_PRESET_LOAD && c.presetLoad) extension = &kPresetLoad;
    else if (name == CLAP_EXT_TIMER_SUPPORT && c.timers) extension = &kTimerSupport;
    else if (name == CLAP_EXT_GUI && !c.gui.empty()) extension = c.guiNoTitle ? &kGuiWithoutTitle : &kGui;
    else if (name == CLAP_EXT_POSIX_FD_SUPPORT && c.fds) extension = &kPosixFdSupport;
    if (!c.quiet) {
        // Refused names are journaled as well, with "no", so a test can see what a host asks for.
        record(p, "get_extension", name + (extension != nullptr ? " yes" : " no"));
    }
    return extension;
}

void pluginOnMainThread(clap_plugin const* plugin)
{
    TestPlugin* p = self(plugin);
    record(p, "on_main_thread");
    if (!p->onMainRan) {
        p->onMainRan = true;
        runActions(p, p->config.atOnMain);
    }
}

// --- factory and entry --------------------------------------------------------------------------------

char const* const kEffectFeatures[] = {"audio-effect", "analyzer", "stereo", nullptr};
char const* const kInstrumentFeatures[] = {"instrument", "synthesizer", nullptr};
char const* const kNoopFeatures[] = {"audio-effect", nullptr};

// Keeps the pointers it is given and copies no text; the callers below pass literals and constant
// arrays. A null id or null features are passed on unchanged.
clap_plugin_descriptor makeDescriptor(clap_version version, char const* id, char const* name, char const* const* features)
{
    clap_plugin_descriptor d{};
    d.clap_version = version;
    d.id = id;
    d.name = name;
    d.vendor = "Tonvik Tests";
    d.url = "";
    d.manual_url = "";
    d.support_url = "";
    d.version = "1.0.0";
    d.description = "A plug-in of the host's tests";
    d.features = features;
    return d;
}

#if defined(TEST_CLAP_LISTED_FAULTS)
// A library whose listed plug-ins fail in the ways a test run must survive.
clap_plugin_descriptor const kDescriptors[] = {
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x", "Test No-op", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop", "Stateless", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/fail=create", "Refused", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/at.activate=latency:5", "Misbehaving", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/savefails", "Unsaved", kNoopFeatures),
#ifdef TEST_CLAP_LISTED_CRASH
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/at.process=crash", "Crash", kNoopFeatures),
#endif
};
#elif defined(TEST_CLAP_LISTED_HANGS)
// A library whose listed plug-ins hang for good in one host call each, between two
// that do not.
clap_plugin_descriptor const kDescriptors[] = {
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x", "Test No-op", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/at.init=hang", "Hangs in init", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/at.start=hang", "Hangs in start", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/at.process=hang", "Hangs in process", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.effect/state=x", "Test Effect", kEffectFeatures),
};
#elif defined(TEST_CLAP_LISTED_CLOSES_DESCRIPTORS)
// A library whose first plug-in closes its host's descriptors when it is created.
clap_plugin_descriptor const kDescriptors[] = {
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x/at.init=closefds", "Closes descriptors", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x", "Test No-op", kNoopFeatures),
};
#elif defined(TEST_CLAP_LISTED_PASSING)
// A library whose listed plug-ins all pass a test run: each keeps a state.
clap_plugin_descriptor const kDescriptors[] = {
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.effect/state=x", "Test Effect", kEffectFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.instrument/state=x", "Test Instrument", kInstrumentFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop/state=x", "Test No-op", kNoopFeatures),
};
#else
// The last three are there for the listing: one states the CLAP version 0.9.3, one has a null id
// and one has null features. "tonvik.test.ancient" is not a base that Config::parse accepts, so it
// cannot be created.
clap_plugin_descriptor const kDescriptors[] = {
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.effect", "Test Effect", kEffectFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.instrument", "Test Instrument", kInstrumentFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.noop", "Test No-op", kNoopFeatures),
    makeDescriptor(clap_version{0, 9, 3}, "tonvik.test.ancient", "Ancient", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, nullptr, "No Id", kNoopFeatures),
    makeDescriptor(CLAP_HOST_VERSION, "tonvik.test.nofeatures", "No Features", nullptr),
};
#endif
// One index past the descriptors answers null.
constexpr uint32_t kDescriptorCount = sizeof kDescriptors / sizeof kDescriptors[0] + 1;

uint32_t factoryGetPluginCount(clap_plugin_factory const*)
{
    journal("factory.get_plugin_count");
    // One more than there are descriptors: 8 for the seven of the default list. The host is thus
    // led to ask for one that is null.
    return kDescriptorCount;
}

clap_plugin_descriptor const* factoryGetPluginDescriptor(clap_plugin_factory const*, uint32_t index)
{
    return index < kDescriptorCount - 1 ? &kDescriptors[index] : nullptr;
}

[[maybe_unused]] clap_plugin const* factoryCreatePlugin(clap_plugin_factory const*, clap_host const* host, char const* id)
{
    Config config;
    // The id is tested for null before it is parsed. These checks work on a local configuration,
    // so a refusal leaves nothing to release.
    if (host == nullptr || id == nullptr || !config.parse(id) || config.fail == "create") {
        journal(std::string("create_plugin ") + (id != nullptr ? id : "(null)") + " -> null");
        return nullptr;
    }
    // Belongs to the host from the return on and is deleted by its destroy call, also when init
    // has failed.
    auto* p = new TestPlugin;
    p->id = id;
    p->config = config;
    p->host = host;
    p->params = config.parameters();
    for (ParamSpec const& spec : p->params) {
        // One value per parameter in the same order, which is what lets a position found in params
        // index values.
        p->values.push_back(spec.def);
    }
    p->latency.store(config.latencyValue);
    p->stateBytes = config.stateBytes;
    for (clap_plugin_descriptor const& d : kDescriptors) {
        // Compares the base without options. In builds whose listed ids carry options, such as
        // "tonvik.test.noop/state=x", the base may match none of them, and just the id set below
        // is filled in.
        if (d.id != nullptr && config.base == d.id) {
            p->descriptor = d;
        }
    }
    // The id as requested, options included, so the host finds the same text it asked for. It
    // comes from the plug-in's own copy, since the host's string may not last.
    p->descriptor.id = p->id.c_str();
    p->plugin.desc = &p->descriptor;
    p->plugin.plugin_data = p;
    p->plugin.init = pluginInit;
    p->plugin.destroy = pluginDestroy;
    p->plugin.activate = pluginActivate;
    p->plugin.deactivate = pluginDeactivate;
    p->plugin.start_processing = pluginStartProcessing;
    p->plugin.stop_processing = pluginStopProcessing;
    p->plugin.reset = pluginReset;
    p->plugin.process = pluginProcess;
    p->plugin.get_extension = pluginGetExtension;
    p->plugin.on_main_thread = pluginOnMainThread;
    // The host's thread check has not been fetched yet, so this line can say "main" or "other" but
    // not rely on the host.
    record(p, "create_plugin", id);
    return &p->plugin;
}

#ifdef TEST_CLAP_NO_CREATE
clap_plugin_factory const kFactory = {factoryGetPluginCount, factoryGetPluginDescriptor, nullptr};
#else
clap_plugin_factory const kFactory = {factoryGetPluginCount, factoryGetPluginDescriptor, factoryCreatePlugin};
#endif

// Stand-ins for the factories the loader only keeps: their addresses are all it looks at.
char const kInvalidationFactory[] = "invalidation";
// The discovery factories offer no provider (a host may call them; TestClapDiscovery
// has the providers).
uint32_t discoveryCount(clap_preset_discovery_factory const*) { return 0; }
// An array of one, so that its name gives the address directly where a factory is returned.
clap_preset_discovery_factory const kDiscoveryFactory[1] = {{discoveryCount, nullptr, nullptr}};
// Equal to the one above in content but a separate object, so the address tells which id a factory
// was found under.
clap_preset_discovery_factory const kDiscoveryDraftFactory[1] = {{discoveryCount, nullptr, nullptr}};
// A converter factory that cannot list: the library counts as having none.
clap_plugin_state_converter_factory const kConverterFactory = {};

bool entryInit(char const* path)
{
    // Comes before anything else so that threadKind has its reference. If another thread calls
    // entry.init later, that one becomes "main".
    gMainThread = std::this_thread::get_id();
    // This build variant or the other decides the answer below; the call is journaled in both.
    journal(std::string("entry.init ") + path);
#ifdef TEST_CLAP_ENTRY_INIT_FAILS
    return false;
#else
    return true;
#endif
}

void entryDeinit()
{
    journal("entry.deinit");
}

void const* entryGetFactory(char const* id)
{
    journal(std::string("entry.get_factory ") + id);
    // A string object makes the comparisons below go by text and not by pointer.
    std::string const name = id;
#ifdef TEST_CLAP_DRAFT_FACTORIES
    // No plug-in factory, and preset discovery only under its draft id.
    if (name == CLAP_PRESET_DISCOVERY_FACTORY_ID_DRAFT) return kDiscoveryDraftFactory;
    return nullptr;
#else
    if (name == CLAP_PLUGIN_FACTORY_ID) return &kFactory;
    if (name == CLAP_PLUGIN_INVALIDATION_FACTORY_ID) return kInvalidationFactory;
    if (name == CLAP_PRESET_DISCOVERY_FACTORY_ID) return kDiscoveryFactory;
    if (name == CLAP_PRESET_DISCOVERY_FACTORY_ID_DRAFT) return kDiscoveryDraftFactory;
    if (name == CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID) return &kConverterFactory;
    // An unknown id gives null, and the journal line above has already noted that it was asked
    // for.
    return nullptr;
#endif
}

} // namespace

extern "C" {

// A constant has internal linkage in C++ unless it is declared extern, and the visibility
// attribute exports it from the library. Without this declaration a host could not find the
// symbol.
__attribute__((visibility("default"))) extern clap_plugin_entry const clap_entry;
clap_plugin_entry const clap_entry = {CLAP_HOST_VERSION, entryInit, entryDeinit, entryGetFactory};

// The journal so far, newline-separated; copies at most capacity - 1 bytes and a zero,
// and answers the journal's full length.
__attribute__((visibility("default"))) size_t tonvikTestClapJournal(char* buffer, size_t capacity)
{
    return gJournal.copyTo(buffer, capacity);
}

__attribute__((visibility("default"))) void tonvikTestClapJournalClear()
{
    gJournal.clear();
}

// The address of one of the stand-in factories, so that tests can tell them apart.
__attribute__((visibility("default"))) void const* tonvikTestClapFactory(char const* which)
{
    // Gives the same addresses as entryGetFactory, but by short names and without a journal line,
    // so a test can compare what the loader kept without disturbing the journal.
    std::string const name = which;
    if (name == "invalidation") return kInvalidationFactory;
    if (name == "discovery") return kDiscoveryFactory;
    if (name == "discovery-draft") return kDiscoveryDraftFactory;
    if (name == "converter") return &kConverterFactory;
    return nullptr;
}
}
