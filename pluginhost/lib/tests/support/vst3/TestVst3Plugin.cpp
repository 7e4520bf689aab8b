// The project's VST3 test plug-in (tests only). One source, several bundles: the main one
// (TestVst3Plugin) lists one class per behaviour; TestVst3EntryFails (ModuleEntry answers
// false), TestVst3NullFactory (GetPluginFactory answers null), TestVst3NoEntry (only
// GetPluginFactory exported), TestVst3Factory1 (the factory answers no IPluginFactory2 or
// 3) and TestVst3OneClass (only "single" listed) vary the module contract one way each.
//
// A class id is the class's key in ASCII padded with zero bytes to 16
// (TestVst3Plugin.h turns a key into the 32-digit text id); the controller class of a key
// has the same id with its last byte 'C' and is listed right after it. The classes of
// the main bundle are kClasses below, each a key, a sub-category text and a configuration;
// tests add classes of their own with tonvikTestVst3AddClass(key, subCategories, config)
// before the host lists the factory, or through TONVIK_TEST_VST3_CLASSES
// ("key|subCategories|config;..." for plug-ins in another process).
//
// Classes (key: what it offers):
//   single separate fallback   one object; a separate controller; a controller found only
//                              through the factory's first controller class
//   failcreate failnull failinit failquery   the four creation failures (fail= below)
//   monostereo surround badchannels manybuses eventbuses   bus layouts (ain/aout/evin/evout)
//   onlyrt offlinefails        "OnlyRT" in the sub-categories; "onlyrt" and an offline
//                              setupProcessing that fails
//   manyparams infofail dupids steps extras   parameter sets (extras: read-only, hidden and
//                              bypass parameters, IMidiLearn, IEditControllerHostEditing,
//                              IEditController2)
//   midimap midiauto midipitchbend   MIDI mappings of not-automatable parameters, of an
//                              automatable one, and with pitch bend on an automatable one
//   programs pitchnames        a 15-step program list; pitch names of lists 1 and 0
//   noteexp vibrato            five note expressions; only kVibratoTypeID
//   outevents badnotes         output events; velocity 100.0 and pitch 128
//   gainred infinitetail extensions   gain reduction with tail 4410 and latency 64; an
//                              infinite tail; the four component extensions
//   audioedits ownedits        edits and restarts (NaN, 1.5) from the audio / its own thread
//   outparams latencychange    an output parameter change every block; a latency of 64
//                              that becomes 128 in the first block (restart from audio)
//   runloop leftovers editortimer   run-loop registrations (see the actions)
//   editor unnamedview selfview tinyview hugeview resizable ownresize   views
//   loaders loaderfails        the loader extensions with a refused state; failing loaders
//   menus contextinfo1 contextinfo2 infolistener   parameter context menus and channel context
//   sampler noop               "Instrument|Synth|Sampler"; a quiet one for benchmarks
//
// Configuration: "<flag|name=value>/...":
//   single | separate | fallback   one object answers component and controller (default);
//                          a separate controller class, connected through IConnectionPoint;
//                          as separate, but getControllerClassId fails (the host then takes
//                          the factory's first controller class, which is separate's)
//   fail=create|null|initialize|query   the factory's createInstance answers kResultFalse
//                          with the object / kResultOk without an object; the component's
//                          initialize answers kResultFalse; no IAudioProcessor
//   ain=2,1 aout=2         audio bus channel counts per direction ("" none, "130x2" 130 buses
//                          of 2, 6 is 5.1, -1 a bus answering -1 channels)
//   evin=N evout=N         event buses (16 channels each)
//   arrangements=refuse    setBusArrangements answers kResultFalse and changes nothing
//   arrangements=side      its 2-channel buses are kStereoSide rather than kStereo
//   params=N               N parameters, ids 0..N-1: "Gain" (default 0.5: unity), "Mix",
//                          "Mode" (2 steps, a list), then "P<id>"; 4 by default
//   flags=P:F,...  steps=P:S,...   flags / step count of position P
//   infofail=P             getParameterInfo(P) answers kResultFalse
//   dupids                 positions 4 and 5 repeat the ids 1 and 2
//   midimap=C.N:ID,...     IMidiMapping: controller N (128 aftertouch, 129 pitch bend) of
//                          channel C on event bus 0 is parameter ID
//   midilearn hostediting controller2   IMidiLearn, IEditControllerHostEditing,
//                          IEditController2 (journaled)
//   programs=N             a program-change parameter (id 1000, N steps) and IUnitInfo with a
//                          root unit of program list 1 of N programs "Program <letter>"
//                          (index 4's name is empty)
//   pitchnames=L,...       IUnitInfo whose program lists L (any program) name pitches 60 to
//                          62 "<list>:<program>:<pitch>"
//   noteexp=N              INoteExpressionController with N expressions on bus 0: volume, pan,
//                          tuning, brightness, then custom ids 100+; noteexptypes=T,...: these
//                          type ids instead
//   out=note,noteoff,pressure,expr,cc,at,pb,vel100,pitch128   output events of the first
//                          processed block (note: on, id 7, channel 0, pitch 60, velocity 0.5;
//                          expr: volume 0.5 of note 7; vel100: velocity 100.0; pitch128: a
//                          note on of pitch 128)
//   outparam=ID:V          every processed block pushes V for ID to the output changes
//   events context         journal every input event / the process context of each block
//   inputs=none|own|both   who reads the input parameter changes and events (journaled as
//                          usual) in process: nobody; a thread of the plug-in's own, joined
//                          before process returns; that thread and the audio thread at once
//   quiet                  process calls and their parameter changes are not journaled; the
//                          block still reads every input event and parameter point, as a
//                          real plug-in does (inputs=none: nothing)
//   gainred=dB             IGainReductionInfo answering dB
//   tail=N|inf latency=N   getTailSamples (inf: kInfiniteTail), getLatencySamples
//   extensions             the maker's four component extensions (preset file and container
//                          loading, process state, device context), journaled
//   loaders loaderfails    only the two loader extensions; they fail with "The test plug-in
//                          refuses <path or name>"
//   refusestate            setState of component and controller answers kResultFalse
//   offlinefails           setupProcessing refuses kOffline
//   view=editor|unnamed|self   createView("editor") answers a view / only createView of no
//                          name does / the controller answers IPlugView itself (default none).
//                          Views embed an X window of their own in the parent, journal every
//                          call as "view.<call>", answer getSize with viewsize=WxH (400x300).
//   resizable              canResize; checkSizeConstraint rounds widths down to a multiple of
//                          10 and raises sizes to at least 100 x 50 (else it answers false)
//   contentscale           the view answers IPlugViewContentScaleSupport
//   contextinfo=1|2 infolistener   IContextInfoHandler / IContextInfoHandler2 (each
//                          notification journals the values read back from the host's
//                          provider), ChannelContext::IInfoListener (journals name, colour,
//                          index)
//   at.<hook>=a,b,...      actions run at a hook: initialize, connect, setactive (on true),
//                          setprocessing (on true), process (first processed block only),
//                          processall (every block), terminate, attached, removed (of the
//                          view), timer, fd (every onTimer / onFDIsSet)
// Actions: edit:ID:V (beginEdit, performEdit, endEdit; V may be nan), perform:ID:V,
//   begin:ID, end:ID, restart:FLAGS, dirty, latency:N (then restart kLatencyChanged);
//   run loop (from the host context): eventfd (an eventfd of its own, readable, registered;
//   onFDIsSet empties it), fd:N (register descriptor N), fdagain (the last descriptor again
//   under another handler), unfd (unregister the oldest event handler), timer:MS,
//   timeragain (the last timer handler again), untimer (unregister the oldest timer),
//   unknowntimer (unregister a handler never registered);
//   resize:WxH (IPlugFrame::resizeView of the current view);
//   menu:ID (IComponentHandler3::createContextMenu, journal its items, add "Plug-in item
//   101" and "102" with targets of its own, journal again, release), menupopup:ID (popup
//   at 10, 20), menuexec:ID (execute the first item's target with tag 7);
//   ctxset:ID:V ctxseti:ID:N (the host provider's setters), ctxget:ID (journal its value);
//   own:<action> (the action on a thread of the plug-in's own, joined before going on),
//   worker:<action> (the same, joined only in terminate: for calls that wait for the
//   host's main thread, such as creating a context menu);
//   hang (journals "action.hang <thread>", then never returns from the call it runs in:
//   the thread sleeps in pause() for good, using no CPU).
//   A component with a separate controller edits and opens menus through its connected
//   controller's handler.
//
// Every call is journaled as "<call> <thread>[ <details>]", where call is
// "<role>.<method>" (role factory, module, component, controller, view, runloop, menu,
// action) and thread is main (the thread that first asked for the factory), audio (inside
// process, or the thread of the last process call), own (a thread of the plug-in) or
// other. The journal is read through the exported tonvikTestVst3Journal and cleared with
// tonvikTestVst3JournalClear (TestClapJournal with the prefix "tonvikTestVst3"), and also
// appended to the file TONVIK_TEST_VST3_JOURNAL names (for plug-ins in another process).

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstmidilearn.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pslextensions/ipslcontextinfo.h"
#include "pslextensions/ipslgainreduction.h"
#include "support/TestPluginJournal.h"
#include "support/vst3/TestVst3Extensions.h"
#include "support/vst3/TestVst3Ids.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using Presonus::IContextInfoHandler;
using Presonus::IContextInfoHandler2;
using Presonus::IContextInfoProvider;
using Presonus::IContextInfoProvider2;
using Presonus::IGainReductionInfo;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;
using Steinberg::Linux::ITimerHandler;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::TimerInterval;
using Steinberg::Vst::ChannelContext::IInfoListener;
using TonvikTestVst3::DeviceContextExtension;
using TonvikTestVst3::IPresetContainerFileLoading;
using TonvikTestVst3::IPresetFileLoading;
using TonvikTestVst3::ProcessStateExtension;

namespace TonvikTestVst3 {
// Runs a VST3 plug-in module whose classes are described by short configuration texts. The factory
// builds its class list once, on first use, and createInstance makes a TestPlugin whose role and
// configuration decide which interfaces it answers and how its calls behave. Host calls can
// trigger hooks, which are lists of actions that call back into the host through its component
// handler, run loop, view frame or context provider. Views, run-loop handlers and menu targets
// point back to the plug-in that made them. Calls are journaled with the kind of the calling
// thread, which comes from a thread scope where one is active.
DEF_CLASS_IID(IPresetFileLoading)
DEF_CLASS_IID(IPresetContainerFileLoading)
DEF_CLASS_IID(ProcessStateExtension)
DEF_CLASS_IID(DeviceContextExtension)
} // namespace TonvikTestVst3

namespace {

// --- journal -------------------------------------------------------------------------

TestPluginJournal gJournal{"TONVIK_TEST_VST3_JOURNAL"};
// A default-constructed id stands for no thread, and it is the value the exchange in
// noteMainThread expects. Until it is replaced, onMainThread is false on every thread, because a
// running thread does not have the default id.
std::atomic<std::thread::id> gMainThread{}; // none until the factory is first asked for

// ModuleEntry and GetPluginFactory both call this, and the first call wins because the exchange
// succeeds only while no thread is stored. Asking for the factory later from another thread does
// not move the main thread; that call is journaled as other.
void noteMainThread()
{
    std::thread::id none{};
    gMainThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool onMainThread()
{
    return std::this_thread::get_id() == gMainThread.load();
}
// The kinds of the threads the plug-in knows ("audio" inside process, "own"), by thread.
// Not thread_local: hosts unload the plug-in, and a module's dynamic TLS left behind after
// dlclose trips leak checkers that scan every thread's TLS at exit.
struct ThreadKindSlot {
    // The default id marks a free slot. A ThreadKindScope claims the slot by swapping in its own
    // id and gives it up by storing the default id again.
    std::atomic<std::thread::id> thread{};
    // Holds the address of a string literal such as "own", so there is nothing to free. It goes
    // back to null before the slot is given up, so the next holder starts without a kind.
    std::atomic<char const*> kind{nullptr};
};
// Room for 64 threads that are inside a scope at the same time. One more thread finds no free
// slot; its scope then does nothing, and threadKind falls back to comparing thread ids.
ThreadKindSlot gThreadKinds[64];

// Null when the thread holds no slot. The search needs no lock because both callers ask for their
// own thread, and a slot with that id was claimed by this thread and is given up by this thread,
// so the answer cannot change under the caller.
ThreadKindSlot* threadKindSlot(std::thread::id thread)
{
    for (ThreadKindSlot& slot : gThreadKinds) {
        if (slot.thread.load() == thread) {
            return &slot;
        }
    }
    return nullptr;
}

// Null outside any ThreadKindScope; TestPlugin::threadKind then decides between main, audio and
// other by comparing ids.
char const* knownThreadKind()
{
    ThreadKindSlot const* slot = threadKindSlot(std::this_thread::get_id());
    return slot != nullptr ? slot->kind.load() : nullptr;
}

void journal(std::string const& line)
{
    gJournal.add(line);
}

// Sets the thread kind for a scope (the process call, a thread of the plug-in's own).
class ThreadKindScope {
public:
    // A thread that already holds a slot reuses it, so scopes can nest: the inner one remembers
    // the outer kind and puts it back at its end. Otherwise the first free slot is claimed, and
    // with none free mSlot stays null.
    explicit ThreadKindScope(char const* kind) : mSlot(threadKindSlot(std::this_thread::get_id()))
    {
        if (mSlot != nullptr) {
            mPrevious = mSlot->kind.load();
        } else {
            for (ThreadKindSlot& slot : gThreadKinds) {
                // Fresh on every turn, because a failed exchange writes the slot's present holder
                // into this variable. With one variable for the whole loop, the next try would
                // compare against that thread and not against the free value.
                std::thread::id none{};
                // Testing for free and claiming happen in one atomic step, so two threads that
                // enter scopes at the same moment cannot both take the same slot.
                if (slot.thread.compare_exchange_strong(none, std::this_thread::get_id())) {
                    mSlot = &slot;
                    break;
                }
            }
        }
        if (mSlot != nullptr) {
            mSlot->kind.store(kind);
        }
    }
    ~ThreadKindScope()
    {
        if (mSlot == nullptr) {
            return;
        }
        // The kind is put back before the thread id is cleared. As soon as the id is gone another
        // thread may claim the slot, and a store of the kind after that would overwrite the new
        // holder's.
        mSlot->kind.store(mPrevious);
        // A null previous kind means that this scope claimed the slot and has to free it. A nested
        // scope has the outer kind here and leaves the slot to the outer scope.
        if (mPrevious == nullptr) {
            mSlot->thread.store(std::thread::id{});
        }
    }
    ThreadKindScope(ThreadKindScope const&) = delete;
    ThreadKindScope& operator=(ThreadKindScope const&) = delete;

private:
    ThreadKindSlot* mSlot;
    char const* mPrevious = nullptr;
};

// --- texts ---------------------------------------------------------------------------------

void copyAscii(char16* target, size_t capacity, std::string const& text)
{
    // The capacity counts UTF-16 units including the terminator, not bytes, and must be at least
    // 1: with 0 the subtraction wraps round to a huge limit. A text of 200 characters for a
    // String128 is cut to 127 units and a zero.
    size_t const n = std::min(capacity - 1, text.size());
    for (size_t i = 0; i < n; ++i) {
        // The step through unsigned char keeps a byte above 127 in the range 128 to 255; a direct
        // cast of a negative char would give a unit like 0xFFE9.
        target[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    }
    target[n] = 0;
}

// The byte version for the factory's fixed char fields, with the same cut at capacity - 1. The
// result is terminated even when the text fills the field, which strncpy would not do.
void copyText(char8* target, size_t capacity, std::string const& text)
{
    size_t const n = std::min(capacity - 1, text.size());
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

// A null pointer gives an empty text. The loop stops at the first zero or at the capacity, so
// callers with a fixed String128 pass 128 and a missing terminator cannot carry the loop past the
// buffer. The default of 4096 bounds the texts that come as a bare pointer.
std::string fromUtf16(char16 const* text, size_t capacity = 4096)
{
    std::string result;
    for (size_t i = 0; text != nullptr && i < capacity && text[i] != 0; ++i) {
        // Each unit outside ASCII becomes one question mark, so a character stored as a surrogate
        // pair shows as two of them and the result stays plain ASCII.
        result += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    }
    return result;
}

// Seventeen significant digits are enough to get the same double back from the text. Values that
// are exact in binary stay short (0.25), others show their tail: 0.1 becomes 0.10000000000000001,
// which an expected journal line has to spell out too.
std::string formatDouble(double value)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Empty items in front or in the middle are kept, while a separator at the end adds nothing:
// "a,,b," gives "a", "" and "b". An empty text gives an empty list, which is how "ain=" comes to
// mean no audio input buses.
std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Reports no errors. A text that does not start with a number gives 0, and whatever follows the
// number is ignored; parseCounts uses the latter to read 130 from "130x2".
int32 toInt(std::string const& text)
{
    return static_cast<int32>(strtol(text.c_str(), nullptr, 10));
}

// "2,1" or "130x2" (130 entries of 2).
std::vector<int32> parseCounts(std::string const& text)
{
    std::vector<int32> values;
    for (std::string const& item : split(text, ',')) {
        // For "130x2" the x is at 3: toInt of the whole item stops there and gives the repeat 130,
        // and the rest from position 4 gives the value 2. Without an x the repeat is 1 and the
        // value is read from position 0.
        size_t const times = item.find('x');
        int32 const repeat = times == std::string::npos ? 1 : toInt(item);
        int32 const value = toInt(item.substr(times == std::string::npos ? 0 : times + 1));
        // A negative repeat adds nothing, but the value itself may be negative: "-1" is kept as
        // the entry -1, the channel count of a bus that reports nonsense.
        values.insert(values.end(), static_cast<size_t>(std::max(repeat, 0)), value);
    }
    return values;
}

// "P:V,P:V".
std::map<int32, int32> parsePairs(std::string const& text)
{
    std::map<int32, int32> pairs;
    for (std::string const& item : split(text, ',')) {
        size_t const colon = item.find(':');
        // An item without a colon is passed over, and when a position occurs twice the later value
        // replaces the earlier one.
        if (colon != std::string::npos) {
            pairs[toInt(item.substr(0, colon))] = toInt(item.substr(colon + 1));
        }
    }
    return pairs;
}

// Gives the id in the same 32-digit form that the tests build from a key, so journal lines can be
// compared with it directly.
std::string idText(TUID const id)
{
    return testVst3IdText(id);
}

// --- configuration -------------------------------------------------------------------------

enum class ControllerKind { single, separate, fallback };

// One "C.N:ID" item of midimap. getMidiControllerAssignment walks the list in order, so the first
// entry for a channel and controller is the one that counts.
struct MidiAssignment {
    int16 channel;
    int16 controller;
    ParamID id;
};

// The parsed behaviour of one class. The defaults describe one object for both roles with a stereo
// bus each way, four parameters and none of the optional interfaces. Each TestPlugin keeps a const
// copy of its own, so the audio thread, the host's threads and the plug-in's threads read it
// without a lock.
struct Config {
    std::string key;
    ControllerKind controller = ControllerKind::single;
    // Compared as text at the step it belongs to: createInstance looks for "create" and "null",
    // initialize for "initialize" and findInterface for "query". Other texts make nothing fail.
    std::string fail;
    // Channels per bus, so the length of the vector is the number of buses. A count of 0 or less
    // is reported to the host unchanged, with an arrangement of 0.
    std::vector<int32> audioIn{2};
    std::vector<int32> audioOut{2};
    int32 eventIn = 0;
    int32 eventOut = 0;
    bool refuseArrangements = false;
    bool sideArrangements = false;
    int32 parameterCount = 4;
    std::map<int32, int32> flags;
    std::map<int32, int32> steps;
    // A position in the parameter list, not a parameter id; the two differ once dupids or the
    // program parameter come in.
    int32 infoFail = -1;
    bool duplicateIds = false;
    std::vector<MidiAssignment> midiMap;
    int32 programs = 0;
    // Set directly by noteexp, or to the length of the list by noteexptypes. At 0 the object does
    // not answer INoteExpressionController.
    int32 noteExpressions = 0;
    std::vector<int32> noteExpressionTypes;
    bool midiLearn = false;
    bool hostEditing = false;
    bool controller2 = false;
    std::vector<std::string> outEvents;
    bool outParam = false;
    ParamID outParamId = 0;
    double outParamValue = 0.0;
    bool journalEvents = false;
    bool journalContext = false;
    // With the default, the thread that calls process reads the inputs. readInputs compares this
    // text and reads nothing for a value it does not know, while the short path of quiet classes
    // only tells "none" from everything else.
    std::string inputs = "audio";
    bool quiet = false;
    bool gainReduction = false;
    double gainReductionDb = 0.0;
    uint32 tail = 0;
    uint32 latency = 0;
    bool extensions = false;
    bool offlineFails = false;
    std::string view = "none";
    int32 viewWidth = 400;
    int32 viewHeight = 300;
    bool resizable = false;
    bool contentScale = false;
    bool loaders = false;
    bool loaderFails = false;
    bool refuseState = false;
    // The value 1 or 2 picks which of the two handler interfaces findInterface answers, not both;
    // with any other value neither is offered.
    int32 contextInfo = 0;
    bool infoListener = false;
    std::vector<int32> pitchNameLists;
    // From the hook's name, without "at.", to its actions in the order they were written. runHook
    // starts them in that order.
    std::map<std::string, std::vector<std::string>> hooks;
};

// Items are applied from left to right, so a repeated item replaces what the earlier one set. The
// text is expected to come from a test: nothing checks the ranges of numbers, but an item name
// that no branch knows ends the process.
Config parseConfig(std::string const& key, std::string const& text)
{
    Config config;
    config.key = key;
    for (std::string const& item : split(text, '/')) {
        // Only the first equals sign divides the item. Without one, find gives npos, the substring
        // from 0 is the whole item, and the value stays empty.
        size_t const equals = item.find('=');
        std::string const name = item.substr(0, equals);
        std::string const value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        if (name == "single") {
            config.controller = ControllerKind::single;
        } else if (name == "separate") {
            config.controller = ControllerKind::separate;
        } else if (name == "fallback") {
            config.controller = ControllerKind::fallback;
        } else if (name == "fail") {
            config.fail = value;
        } else if (name == "ain") {
            config.audioIn = parseCounts(value);
        } else if (name == "aout") {
            config.audioOut = parseCounts(value);
        } else if (name == "evin") {
            config.eventIn = toInt(value);
        } else if (name == "evout") {
            config.eventOut = toInt(value);
        } else if (name == "arrangements") {
            // Both flags are set from the one value, so a second arrangements item also takes back
            // the choice of the first, and an unknown value clears both.
            config.refuseArrangements = value == "refuse";
            config.sideArrangements = value == "side";
        } else if (name == "params") {
            config.parameterCount = toInt(value);
        } else if (name == "flags") {
            config.flags = parsePairs(value);
        } else if (name == "steps") {
            config.steps = parsePairs(value);
        } else if (name == "infofail") {
            config.infoFail = toInt(value);
        } else if (name == "dupids") {
            config.duplicateIds = true;
        } else if (name == "midimap") {
            for (std::string const& assignment : split(value, ',')) {
                // "0.128:4" has its dot at 1 and its colon at 5, so the pieces are channel 0, the
                // three characters "128" between them, and parameter 4. The length colon - dot - 1
                // leaves both marks out.
                size_t const dot = assignment.find('.');
                size_t const colon = assignment.find(':');
                config.midiMap.push_back({static_cast<int16>(toInt(assignment.substr(0, dot))),
                                          static_cast<int16>(toInt(assignment.substr(dot + 1, colon - dot - 1))),
                                          static_cast<ParamID>(toInt(assignment.substr(colon + 1)))});
            }
        } else if (name == "programs") {
            config.programs = toInt(value);
        } else if (name == "noteexp") {
            config.noteExpressions = toInt(value);
        } else if (name == "noteexptypes") {
            config.noteExpressionTypes = parseCounts(value);
            // The count follows the list, so it overrides an earlier noteexp, and
            // getNoteExpressionInfo can index the list with any position below the count.
            config.noteExpressions = static_cast<int32>(config.noteExpressionTypes.size());
        } else if (name == "midilearn") {
            config.midiLearn = true;
        } else if (name == "hostediting") {
            config.hostEditing = true;
        } else if (name == "controller2") {
            config.controller2 = true;
        } else if (name == "out") {
            config.outEvents = split(value, ',');
        } else if (name == "outparam") {
            config.outParam = true;
            // "1:0.25" gives id 1 and value 0.25. Without a colon both substrings cover the whole
            // text, because npos + 1 wraps to 0, so "5" would mean id 5 with value 5.
            config.outParamId = static_cast<ParamID>(toInt(value.substr(0, value.find(':'))));
            config.outParamValue = strtod(value.substr(value.find(':') + 1).c_str(), nullptr);
        } else if (name == "events") {
            config.journalEvents = true;
        } else if (name == "inputs") {
            config.inputs = value;
        } else if (name == "context") {
            config.journalContext = true;
        } else if (name == "quiet") {
            config.quiet = true;
        } else if (name == "gainred") {
            config.gainReduction = true;
            config.gainReductionDb = strtod(value.c_str(), nullptr);
        } else if (name == "tail") {
            config.tail = value == "inf" ? kInfiniteTail : static_cast<uint32>(toInt(value));
        } else if (name == "latency") {
            config.latency = static_cast<uint32>(toInt(value));
        } else if (name == "extensions") {
            config.extensions = true;
        } else if (name == "offlinefails") {
            config.offlineFails = true;
        } else if (name == "view") {
            config.view = value;
        } else if (name == "viewsize") {
            // "9x300" is 9 wide and 300 high. A single number without an x serves as both, for the
            // same reason as in outparam: npos + 1 is 0.
            config.viewWidth = toInt(value.substr(0, value.find('x')));
            config.viewHeight = toInt(value.substr(value.find('x') + 1));
        } else if (name == "resizable") {
            config.resizable = true;
        } else if (name == "contentscale") {
            config.contentScale = true;
        } else if (name == "loaders") {
            config.loaders = true;
        } else if (name == "loaderfails") {
            // Also turns the loader interfaces on, so that the failing calls can be reached
            // without a loaders item beside this one.
            config.loaders = true;
            config.loaderFails = true;
        } else if (name == "refusestate") {
            config.refuseState = true;
        } else if (name == "contextinfo") {
            config.contextInfo = toInt(value);
        } else if (name == "infolistener") {
            config.infoListener = true;
        } else if (name == "pitchnames") {
            config.pitchNameLists = parseCounts(value);
        } else if (name.rfind("at.", 0) == 0) {
            // "at.process=edit:0:0.25,restart:1" becomes the hook "process" with the actions
            // "edit:0:0.25" and "restart:1". Slashes divide items, commas divide actions and
            // colons divide arguments, so none of the three can be part of an argument's own text.
            config.hooks[name.substr(3)] = split(value, ',');
        } else if (!name.empty()) {
            // A misspelled item stops the process with its name and the class's key on stderr
            // instead of running a class that behaves like the default. Empty items, as two
            // slashes in a row give, do not come here.
            fprintf(stderr, "TestVst3Plugin: unknown configuration item %s of %s\n", name.c_str(), key.c_str());
            abort();
        }
    }
    return config;
}

// What the factory knows of a class before it is listed. The configuration stays text here and is
// parsed by makeListing, so a bad item in it shows up at the first listing and not when the class
// is added.
struct ClassEntry {
    std::string key; // at most 15 characters: the class id
    std::string subCategories;
    std::string config;
};

// The order carries meaning. The first entry is the one class that the one-class bundle lists, and
// "separate" has to stay ahead of the other classes with a separate controller: its controller
// class is then the first one in the factory, the one that "fallback" depends on.
std::vector<ClassEntry> const kClasses = {
    {"single", "Fx", "single"},
    {"separate", "Fx|Delay", "separate"},
    {"fallback", "Fx", "fallback"},
    {"failcreate", "Fx", "fail=create"},
    {"failnull", "Fx", "fail=null"},
    {"failinit", "Fx", "fail=initialize"},
    {"failquery", "Fx", "fail=query"},
    {"monostereo", "Fx", "ain=1/aout=2"},
    {"surround", "Fx", "ain=6/aout=6"},
    {"badchannels", "Fx", "ain=-1/aout=2"},
    {"manybuses", "Fx", "ain=70x2/aout=130x2"},
    {"eventbuses", "Instrument|Synth", "ain=/aout=2/evin=2/evout=1/events"},
    {"onlyrt", "Fx|OnlyRT", "single"},
    {"offlinefails", "Fx|onlyrt", "offlinefails"},
    {"manyparams", "Fx", "params=70000/quiet"},
    {"infofail", "Fx", "params=6/infofail=2"},
    {"dupids", "Fx", "params=6/dupids"},
    {"midimap", "Instrument", "separate/evin=1/params=6/flags=3:0,4:0,5:0/midimap=0.7:3,0.128:4,0.129:5"},
    {"midiauto", "Instrument", "evin=1/params=6/midimap=0.7:1"},
    {"midipitchbend", "Instrument", "evin=1/params=6/midimap=0.7:1,0.129:2"},
    {"steps", "Fx", "params=5/steps=3:1,4:200"},
    {"extras", "Instrument", "separate/evin=1/params=6/flags=3:2,4:16,5:65537/midilearn/hostediting/controller2"},
    {"vibrato", "Instrument", "ain=/evin=1/noteexptypes=3"},
    {"sampler", "Instrument|Synth|Sampler", "ain=/evin=1"},
    {"noop", "Fx", "quiet/params=32"},
    {"programs", "Fx", "separate/programs=15"},
    {"noteexp", "Instrument", "ain=/evin=1/noteexp=5"},
    {"outevents", "Instrument", "ain=/evin=1/evout=1/out=note,pressure,expr,cc,at,pb,noteoff"},
    {"badnotes", "Instrument", "ain=/evin=1/evout=1/out=vel100,pitch128"},
    {"gainred", "Fx|Dynamics", "gainred=-3.5/tail=4410/latency=64"},
    {"infinitetail", "Fx|Reverb", "tail=inf"},
    {"extensions", "Fx", "extensions/context"},
    {"audioedits", "Fx", "separate/at.process=edit:0:0.25,restart:1,perform:1:nan,perform:1:1.5"},
    {"ownedits", "Fx", "at.setactive=own:edit:0:0.75,own:restart:4,own:perform:2:nan"},
    {"outparams", "Fx", "outparam=1:0.25"},
    {"latencychange", "Fx", "latency=64/at.process=latency:128"},
    {"runloop", "Fx", "at.initialize=eventfd,timer:0,timer:1500,fdagain,timeragain,unknowntimer/at.terminate=unfd,untimer,untimer"},
    {"leftovers", "Fx", "at.initialize=eventfd,timer:20"},
    {"editor", "Fx", "separate/view=editor"},
    {"unnamedview", "Fx", "view=unnamed"},
    {"selfview", "Fx", "view=self"},
    {"tinyview", "Fx", "view=editor/viewsize=9x300"},
    {"hugeview", "Fx", "view=editor/viewsize=16000x16000"},
    {"resizable", "Fx", "view=editor/resizable/contentscale"},
    {"ownresize", "Fx", "view=editor/at.attached=own:resize:640x480"},
    {"editortimer", "Fx", "view=editor/at.attached=timer:16/at.removed=untimer"},
    {"loaders", "Fx", "loaders/refusestate"},
    {"loaderfails", "Fx", "loaderfails"},
    {"menus", "Fx", "view=editor/at.attached=worker:menu:1"},
    {"contextinfo1", "Fx", "contextinfo=1"},
    {"contextinfo2", "Fx", "separate/contextinfo=2/infolistener"},
    {"infolistener", "Fx", "infolistener"},
    {"pitchnames", "Instrument", "ain=/evin=1/programs=3/pitchnames=1,0"},
};

// Guards gAddedClasses between tonvikTestVst3AddClass and the one copy that makeListing takes.
std::mutex gClassesMutex;
std::vector<ClassEntry> gAddedClasses;

// The factory's listing: each class, then its controller class where it has one. Read
// when the factory is first counted, so that added classes come in before the host looks.
struct Listing {
    ClassEntry entry;
    Config config;
    // True for the controller class of a key. It shares the entry and the configuration with its
    // component and differs in its id, whose last byte is 'C', and in its category.
    bool controller;
};

// Built-in classes come first, then those of the environment variable, then those added by call.
// Every configuration is parsed here, so an unknown item in any class aborts the process at the
// first listing, even if no test creates that class. The factory calls this once and keeps the
// result.
std::vector<Listing> makeListing()
{
#if defined(TEST_VST3_ONE_CLASS)
    // Keeps just the first built-in class. Classes from the environment or added by call still
    // join it below.
    std::vector<ClassEntry> entries(kClasses.begin(), kClasses.begin() + 1);
#else
    std::vector<ClassEntry> entries = kClasses;
#endif
    if (char const* extra = getenv("TONVIK_TEST_VST3_CLASSES")) {
        for (std::string const& item : split(extra, ';')) {
            std::vector<std::string> const parts = split(item, '|');
            // All three fields must be there. split drops an empty field at the end, so "key|Fx|"
            // has two parts and is passed over; a class with default behaviour has to spell out an
            // item, as in "key|Fx|single". An empty middle field is kept and allowed.
            if (parts.size() == 3) {
                entries.push_back({parts[0], parts[1], parts[2]});
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(gClassesMutex);
        entries.insert(entries.end(), gAddedClasses.begin(), gAddedClasses.end());
    }
    std::vector<Listing> result;
    for (ClassEntry const& entry : entries) {
        Config const config = parseConfig(entry.key, entry.config);
        result.push_back({entry, config, false});
        // fallback names no controller: it is served by separate's, which comes first.
        if (config.controller == ControllerKind::separate) {
            result.push_back({entry, config, true});
        }
    }
    return result;
}

// The id takes at most 15 bytes of the key and keeps the last byte for the controller's mark. Keys
// that agree in their first 15 characters would get the same id, and createInstance would then
// find the first of them.
void classId(std::string const& key, bool controller, TUID id)
{
    testVst3ClassIdBytes(key, controller, id);
}

// Tries each known interface in turn and falls back to the 32-digit id, so the journal can name
// what a host asked for. The list holds interfaces that no object here answers, such as IUnitData
// and IProgramListData, so that refusals read well too.
std::string interfaceName(TUID const iid)
{
#define TEST_VST3_NAME(Interface)                                                                                     \
    if (FUnknownPrivate::iidEqual(iid, Interface::iid)) {                                                              \
        return #Interface;                                                                                             \
    }
    TEST_VST3_NAME(FUnknown)
    TEST_VST3_NAME(IPluginBase)
    TEST_VST3_NAME(IComponent)
    TEST_VST3_NAME(IAudioProcessor)
    TEST_VST3_NAME(IAudioPresentationLatency)
    TEST_VST3_NAME(IProcessContextRequirements)
    TEST_VST3_NAME(IEditController)
    TEST_VST3_NAME(IEditController2)
    TEST_VST3_NAME(IConnectionPoint)
    TEST_VST3_NAME(IUnitInfo)
    TEST_VST3_NAME(IMidiMapping)
    TEST_VST3_NAME(INoteExpressionController)
    TEST_VST3_NAME(IGainReductionInfo)
    TEST_VST3_NAME(IContextInfoHandler)
    TEST_VST3_NAME(IContextInfoHandler2)
    TEST_VST3_NAME(IInfoListener)
    TEST_VST3_NAME(IPlugView)
    TEST_VST3_NAME(IPlugViewContentScaleSupport)
    TEST_VST3_NAME(IMidiLearn)
    TEST_VST3_NAME(IEditControllerHostEditing)
    TEST_VST3_NAME(IUnitData)
    TEST_VST3_NAME(IProgramListData)
    TEST_VST3_NAME(IPresetFileLoading)
    TEST_VST3_NAME(IPresetContainerFileLoading)
    TEST_VST3_NAME(ProcessStateExtension)
    TEST_VST3_NAME(DeviceContextExtension)
#undef TEST_VST3_NAME
    return idText(iid);
}

// --- the plug-in object --------------------------------------------------------------------

// An interface of this library only: hands a connected peer its object.
class ITestVst3Object : public FUnknown {
public:
    // Every role answers this id, and handler() casts the answer straight back to TestPlugin. That
    // cast holds because no other class answers the id, so it must not be given to anything but
    // TestPlugin.
    static const FUID iid;
};
DECLARE_CLASS_IID(ITestVst3Object, 0x746F6E76, 0x696B5465, 0x73745673, 0x74334F62)
DEF_CLASS_IID(ITestVst3Object)

enum class Role { single, component, controller };

// The fixed description of one parameter. Its current value lives apart, in TestPlugin::mValues at
// the same position, because values change on several threads and descriptions do not change.
struct Parameter {
    ParamID id;
    std::string title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
    UnitID unit;
};

// The plain parameters take the ids from 0 up to their count less one, so a class with programs
// needs at most 1000 of them for this id to stay unique.
constexpr ParamID kProgramParameterId = 1000;
// The one program list there is: getUnitInfo names it when there are programs, and
// getProgramListInfo and getProgramName answer for it. The lists of pitchnames are separate
// numbers and need not match it.
constexpr ProgramListID kProgramListId = 1;

// The position in the result is the index the host uses in getParameterInfo and the index into
// mValues. The first three have fixed titles and defaults, the items of the configuration are
// applied after that and so win over them, and the program-change parameter comes last.
std::vector<Parameter> makeParameters(Config const& config)
{
    std::vector<Parameter> parameters;
    for (int32 i = 0; i < config.parameterCount; ++i) {
        Parameter parameter{static_cast<ParamID>(i), "P" + std::to_string(i), 0, 0.0, ParameterInfo::kCanAutomate, kRootUnitId};
        if (i == 0) {
            parameter.title = "Gain";
            parameter.defaultValue = 0.5;
        } else if (i == 1) {
            parameter.title = "Mix";
            parameter.defaultValue = 1.0;
        } else if (i == 2) {
            parameter.title = "Mode";
            parameter.stepCount = 2;
            parameter.flags |= ParameterInfo::kIsList;
        }
        // Position 4 takes id 1 and position 5 takes id 2, so six parameters have the ids 0, 1, 2,
        // 3, 1, 2. Lookups by id then find positions 1 and 2, and the values at 4 and 5 cannot be
        // reached by id.
        if (config.duplicateIds && (i == 4 || i == 5)) {
            parameter.id = static_cast<ParamID>(i - 3);
        }
        // Replaces the whole flag word, not single bits. "flags=3:0" thus also takes kCanAutomate
        // away from P3, and "flags=2:1" would take the list mark from Mode.
        if (config.flags.count(i) != 0) {
            parameter.flags = config.flags.at(i);
        }
        if (config.steps.count(i) != 0) {
            parameter.stepCount = config.steps.at(i);
        }
        parameters.push_back(parameter);
    }
    if (config.programs > 0) {
        parameters.push_back({kProgramParameterId, "Program", config.programs, 0.0,
                              ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange | ParameterInfo::kIsList, kRootUnitId});
    }
    return parameters;
}

SpeakerArrangement arrangementOf(int32 channels)
{
    switch (channels) {
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    case 6: return SpeakerArr::k51;
    // Other counts set one speaker bit per channel from the lowest up: 4 channels give (1 << 4) -
    // 1 = 15. Counts of 0 or less and of 64 or more give the empty arrangement, since a 64-bit
    // value cannot be shifted by 64.
    default: return channels > 0 && channels < 64 ? (SpeakerArrangement(1) << channels) - 1 : 0;
    }
}

class TestPlugin;

std::string currentThreadKind(TestPlugin const* plugin);

// Reference counting of the small objects below.
template <typename Self>
class Counted {
protected:
    uint32 countUp() { return ++mReferences; }
    // The release that reaches 0 deletes the object.
    uint32 countDown()
    {
        // The result of the decrement itself is kept and tested. A second read of the counter
        // could see another thread's release, and then two threads might both find 0 and delete.
        uint32 const left = --mReferences;
        if (left == 0) {
            // The cast to the real class runs its own destructor without a virtual one. Those
            // destructors are private, which is why each class that derives from this names
            // Counted as a friend.
            delete static_cast<Self*>(this);
        }
        return left;
    }

private:
    // Starts at 1, the creator's reference. Whoever makes the object has to release it once, even
    // after handing it to the host.
    std::atomic<uint32> mReferences{1};
};

// One run-loop registration of the plug-in: an event handler of an eventfd it owns (or
// of a descriptor it was given) or a timer handler.
class RunLoopHandler final : public IEventHandler, public ITimerHandler, private Counted<RunLoopHandler> {
    friend class Counted<RunLoopHandler>;

public:
    // A timer handler passes -1 as its descriptor, and runRunLoopAction tells timers from event
    // handlers by that sign. ownsFd is true for an eventfd made by the plug-in; it decides whether
    // the callback empties the descriptor and whether the destructor closes it.
    RunLoopHandler(TestPlugin* owner, std::string name, int fd, bool ownsFd)
        : mOwner(owner), mName(std::move(name)), mFd(fd), mOwnsFd(ownsFd)
    {
    }

    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        // FUnknown is answered from the event-handler side whatever the object is used for, so it
        // has one identity. Both handler interfaces are answered by every registration, timer or
        // descriptor.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IEventHandler::iid)) {
            *obj = static_cast<IEventHandler*>(this);
        } else if (FUnknownPrivate::iidEqual(iid, ITimerHandler::iid)) {
            *obj = static_cast<ITimerHandler*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return countUp(); }
    uint32 PLUGIN_API release() override { return countDown(); }

    void PLUGIN_API onFDIsSet(FileDescriptor fd) override;
    void PLUGIN_API onTimer() override;
    // These two take the lock and do the work, and expect the caller to hold a reference. Because
    // the lock ends with them, it is released before the wrapper gives up its reference, which may
    // delete the object and its mutex.
    void onFDIsSetHeld(FileDescriptor fd);
    void onTimerHeld();

    int fd() const { return mFd; }
    std::string const& name() const { return mName; }
    // Afterwards the callbacks still journal their line, as "detached", but run no hook. The lock
    // makes this wait for a callback that is running on another thread, so the owner may go once
    // this returns; on the callback's own thread the recursive lock lets it through.
    void detach()
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mOwner = nullptr;
    }

private:
    ~RunLoopHandler()
    {
        // Closes just the eventfd the plug-in made, and not before the last reference is gone: a
        // run loop that still holds the handler also keeps the descriptor open.
        if (mOwnsFd && mFd >= 0) {
            close(mFd);
        }
    }

    // Recursive: a handler's hook may unregister the handler itself.
    std::recursive_mutex mMutex;
    TestPlugin* mOwner; // cleared by the plug-in when it goes first
    std::string const mName;
    int const mFd;
    bool const mOwnsFd;
};

// An item target of the plug-in's own in a context menu.
class MenuTarget final : public IContextMenuTarget, private Counted<MenuTarget> {
    friend class Counted<MenuTarget>;

public:
    explicit MenuTarget(TestPlugin* owner) : mOwner(owner) {}
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IContextMenuTarget::iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return countUp(); }
    uint32 PLUGIN_API release() override { return countDown(); }
    tresult PLUGIN_API executeMenuItem(int32 tag) override;

private:
    TestPlugin* mOwner; // only for the thread's name; menus do not outlive the action
};

// The editor view's behaviour, shared by a view object of its own and a controller that
// is its own view.
class ViewFaces : public IPlugView, public IPlugViewContentScaleSupport {
public:
    // TestPlugin passes itself while it is still being built, so the pointer is stored here and
    // must not be used yet.
    explicit ViewFaces(TestPlugin* owner) : mOwner(owner) {}

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override;
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API getSize(ViewRect* size) override;
    tresult PLUGIN_API onSize(ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(TBool state) override;
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override;
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;
    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // The plug-in asks its frame for a new size; the frame's answer.
    tresult requestResize(int32 width, int32 height);

protected:
    // Protected, so that nobody deletes a view through this type. It also closes the window of a
    // view that the host let go without calling removed.
    ~ViewFaces() { destroyWindow(); }
    void destroyWindow();
    void record(std::string const& call, std::string const& details = std::string());

    TestPlugin* const mOwner;
    // Guards the frame, the size, the connection and the window. An own: action can ask for a new
    // size on its thread while the host resizes the view on another.
    std::mutex mMutex;
    IPlugFrame* mFrame = nullptr; // not counted: the host keeps it while the view lives
    ViewRect mSize{0, 0, 0, 0};
    // False until the first onSize. Until then getSize answers the configured viewsize, afterwards
    // the last rectangle the host gave.
    bool mSized = false;
    // Each attached view opens its own X connection. Null means that there is no window, which is
    // what destroyWindow and onSize test.
    xcb_connection_t* mConnection = nullptr;
    xcb_window_t mWindow = 0;
};

// The view object that createView hands out. It holds a reference on its plug-in, so the
// controller stays alive as long as one of its views does. With view=self there is no such object,
// and the plug-in's own ViewFaces part does the work.
class TestView final : public ViewFaces, private Counted<TestView> {
    friend class Counted<TestView>;

public:
    explicit TestView(TestPlugin* owner);
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return countUp(); }
    uint32 PLUGIN_API release() override;

private:
    ~TestView();
};

// Matched by index with kExpressionNames. getNoteExpressionInfo reads both arrays below index 4,
// so a new entry has to go into both, and that limit has to follow.
NoteExpressionTypeID const kExpressionTypes[] = {kVolumeTypeID, kPanTypeID, kTuningTypeID, kBrightnessTypeID};
char const* const kExpressionNames[] = {"Volume", "Pan", "Tuning", "Brightness"};

// One class plays all three roles; mRole and mConfig decide in findInterface which of its bases a
// host gets to see, and one set of addRef, release and queryInterface serves all of them. A split
// plug-in is two objects of this class, each with its own parameter values. The values, the
// latency and the audio thread's id are atomic because process, the host's calls and the plug-in's
// threads may touch them at the same time.
class TestPlugin final : public IComponent,
                         public IAudioProcessor,
                         public IAudioPresentationLatency,
                         public IProcessContextRequirements,
                         public IEditController,
                         public IConnectionPoint,
                         public IUnitInfo,
                         public IMidiMapping,
                         public INoteExpressionController,
                         public Presonus::IGainReductionInfo,
                         public TonvikTestVst3::IPresetFileLoading,
                         public TonvikTestVst3::IPresetContainerFileLoading,
                         public TonvikTestVst3::ProcessStateExtension,
                         public TonvikTestVst3::DeviceContextExtension,
                         public IContextInfoHandler,
                         public IContextInfoHandler2,
                         public IEditController2,
                         public IMidiLearn,
                         public IEditControllerHostEditing,
                         public IInfoListener,
                         public ViewFaces,
                         public ITestVst3Object {
public:
    TestPlugin(Config config, Role role)
        : ViewFaces(this), mConfig(std::move(config)), mRole(role), mParameters(makeParameters(mConfig))
    {
        for (Parameter const& parameter : mParameters) {
            // The loop variable is a reference into the vector, so the distance between the
            // addresses is the position. A copy as loop variable would break this.
            size_t const position = static_cast<size_t>(&parameter - mParameters.data());
            mPositions.emplace(parameter.id, static_cast<int32>(position)); // the first position of an id
            // The table for small ids is made when the first such id turns up, and it too keeps
            // the first position: with dupids, id 1 stays at position 1 although position 4
            // carries it as well.
            if (parameter.id < DENSE_IDS) {
                if (mDensePositions.empty()) {
                    mDensePositions.assign(DENSE_IDS, -1);
                }
                if (mDensePositions[parameter.id] < 0) {
                    mDensePositions[parameter.id] = static_cast<int32>(position);
                }
            }
            // The array was allocated without values, so each element gets its first value here,
            // before the object is handed to anyone who could read it.
            mValues[position].store(parameter.defaultValue);
        }
        auto arrangement = [this](int32 channels) {
            // The "side" choice applies to buses of exactly two channels; the others get the same
            // arrangement as without it.
            return mConfig.sideArrangements && channels == 2 ? SpeakerArr::kStereoSide : arrangementOf(channels);
        };
        for (int32 channels : mConfig.audioIn) {
            mInputArrangements.push_back(arrangement(channels));
        }
        for (int32 channels : mConfig.audioOut) {
            mOutputArrangements.push_back(arrangement(channels));
        }
    }

    // FUnknown
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        // findInterface gives the FUnknown at the start of the wanted base, and that address
        // serves as the interface pointer too. Handing out this instead would give the host the
        // wrong function table for most interfaces.
        FUnknown* answer = findInterface(iid);
        if (answer == nullptr) {
            // Refusals are journaled and answers are not, so a test can see which optional
            // interfaces a host looked for and did not get.
            record("queryInterface", interfaceName(iid) + " -> kNoInterface");
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = answer;
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++mReferences; }
    uint32 PLUGIN_API release() override
    {
        uint32 const left = --mReferences;
        if (left == 0) {
            // Journaled while the object is still whole: record reads the role and the thread kind
            // from it. The line tells a test that the host gave back its last reference.
            record("deleted");
            delete this;
        }
        return left;
    }

    // IPluginBase (component and controller)
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        record("initialize", mConfig.key);
        // A second initialize without a terminate between is refused and changes nothing. The held
        // context is the mark for this, so after an initialize with a null context another call is
        // accepted.
        if (mHostContext != nullptr) {
            return kResultFalse;
        }
        // The controller class of such a key still initializes. The refused object keeps no
        // context and runs no hook, so it has nothing to undo.
        if (mRole != Role::controller && mConfig.fail == "initialize") {
            return kResultFalse;
        }
        mHostContext = context;
        if (mHostContext != nullptr) {
            mHostContext->addRef();
        }
        // Runs with the context already stored, because the run-loop and context actions ask it
        // for their interfaces.
        runHook("initialize");
        return kResultOk;
    }
    tresult PLUGIN_API terminate() override
    {
        record("terminate");
        // The workers go first, since their actions use the component handler and the host context
        // without holding the object back. The hook comes next and still finds both, which untimer
        // and unfd need. Only then are the two released. Registrations that no action takes back
        // stay listed until the destructor detaches them.
        joinWorkers();
        runHook("terminate");
        if (mComponentHandler != nullptr) {
            mComponentHandler->release();
            mComponentHandler = nullptr;
        }
        if (mHostContext != nullptr) {
            mHostContext->release();
            mHostContext = nullptr;
        }
        return kResultOk;
    }

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID id) override
    {
        if (mConfig.controller == ControllerKind::separate) {
            classId(mConfig.key, true, id);
            record("component.getControllerClassId", "kResultOk " + idText(id));
            return kResultOk;
        }
        // Both a single object and a fallback class end here. They differ in findInterface: the
        // single object answers IEditController itself, the fallback component does not, so its
        // controller has to come from the factory.
        record("component.getControllerClassId", "kResultFalse");
        return kResultFalse;
    }
    tresult PLUGIN_API setIoMode(IoMode mode) override
    {
        record("component.setIoMode", std::to_string(mode));
        return kResultOk;
    }
    // Other media types have no buses. getBusInfo and activateBus check their index against this
    // count, so the three agree.
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override
    {
        int32 count = 0;
        if (type == kAudio) {
            count = static_cast<int32>(dir == kInput ? mConfig.audioIn.size() : mConfig.audioOut.size());
        } else if (type == kEvent) {
            count = dir == kInput ? mConfig.eventIn : mConfig.eventOut;
        }
        return count;
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        if (index < 0 || index >= getBusCount(type, dir)) {
            return kInvalidArgument;
        }
        bus.mediaType = type;
        bus.direction = dir;
        if (type == kAudio) {
            bus.channelCount = (dir == kInput ? mConfig.audioIn : mConfig.audioOut)[static_cast<size_t>(index)];
            std::vector<SpeakerArrangement> const& arrangements = dir == kInput ? mInputArrangements : mOutputArrangements;
            // A configured count of 0 or less goes to the host unchanged. For the others the count
            // comes from the present arrangement, so after setBusArrangements has made a stereo
            // bus mono, it reports 1 channel.
            if (bus.channelCount > 0) {
                bus.channelCount = SpeakerArr::getChannelCount(arrangements[static_cast<size_t>(index)]);
            }
        } else {
            bus.channelCount = 16;
        }
        // Gives names like "In 0" for audio buses and "Event Out 0" for event buses.
        copyAscii(bus.name, 128, std::string(type == kAudio ? "" : "Event ") + (dir == kInput ? "In " : "Out ") + std::to_string(index));
        bus.busType = index == 0 ? kMain : kAux;
        bus.flags = index == 0 ? BusInfo::kDefaultActive : 0;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        record("component.activateBus", std::string(type == kAudio ? "audio " : "event ") + (dir == kInput ? "in " : "out ") +
                                            std::to_string(index) + (state ? " on" : " off"));
        // The call is journaled before this check, so a wrong index shows up as well. The state is
        // not stored: process works on the buses it is given, active or not.
        return index >= 0 && index < getBusCount(type, dir) ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API setActive(TBool state) override
    {
        record("component.setActive", state ? "true" : "false");
        if (state) {
            runHook("setactive");
        }
        return kResultOk;
    }
    tresult PLUGIN_API setState(IBStream* state) override
    {
        // IComponent and IEditController declare setState with the same signature, so this one
        // method overrides both, and the role gives the journal line its name.
        char const* const call = mRole == Role::controller ? "controller.setState" : "component.setState";
        if (mConfig.refuseState) {
            record(call, "refused");
            return kResultFalse;
        }
        return readValues(call, state);
    }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        record("getState");
        return writeValues(state);
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override
    {
        std::string details;
        for (int32 i = 0; i < numIns; ++i) {
            details += (i == 0 ? "in " : ",") + std::to_string(inputs[i]);
        }
        for (int32 i = 0; i < numOuts; ++i) {
            // Two stereo buses give "in 3 out 3", as the stereo arrangement has the two lowest
            // bits set. Without input buses the text starts with "out" and has no space in front.
            details += (i == 0 ? (details.empty() ? "out " : " out ") : ",") + std::to_string(outputs[i]);
        }
        record("component.setBusArrangements", details);
        // All or nothing: the numbers of buses must match the configuration exactly, otherwise
        // nothing changes. With the right numbers every arrangement is accepted, whatever its
        // value.
        if (mConfig.refuseArrangements || numIns != static_cast<int32>(mInputArrangements.size()) ||
            numOuts != static_cast<int32>(mOutputArrangements.size())) {
            return kResultFalse;
        }
        for (int32 i = 0; i < numIns; ++i) {
            // A bus configured with 0 or fewer channels keeps its empty arrangement and goes on
            // reporting its configured count, while the call still succeeds.
            if (mConfig.audioIn[static_cast<size_t>(i)] > 0) {
                mInputArrangements[static_cast<size_t>(i)] = inputs[i];
            }
        }
        for (int32 i = 0; i < numOuts; ++i) {
            if (mConfig.audioOut[static_cast<size_t>(i)] > 0) {
                mOutputArrangements[static_cast<size_t>(i)] = outputs[i];
            }
        }
        return kResultTrue;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override
    {
        std::vector<SpeakerArrangement> const& arrangements = dir == kInput ? mInputArrangements : mOutputArrangements;
        if (index < 0 || index >= static_cast<int32>(arrangements.size())) {
            return kInvalidArgument;
        }
        arr = arrangements[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override
    {
        return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
    }
    // Read from an atomic because a latency action may change it on the audio thread or one of the
    // plug-in's own while the host asks.
    uint32 PLUGIN_API getLatencySamples() override { return mLatency.load(); }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override
    {
        record("component.setupProcessing", std::to_string(setup.processMode) + " " + std::to_string(setup.symbolicSampleSize) + " " +
                                                std::to_string(setup.maxSamplesPerBlock) + " " + formatDouble(setup.sampleRate));
        return mConfig.offlineFails && setup.processMode == kOffline ? kResultFalse : kResultOk;
    }
    tresult PLUGIN_API setProcessing(TBool state) override
    {
        record("component.setProcessing", state ? "true" : "false");
        if (state) {
            runHook("setprocessing");
        }
        return kResultOk;
    }
    // The short path for quiet classes takes in the values and writes the audio, with no thread
    // scope, journal or hook. The other path marks the thread as audio, journals, takes in the
    // inputs and then writes the outputs, so a block already sounds with the last value of its own
    // changes. Output events, the output parameter and the hooks follow for blocks with frames; a
    // block of 0 frames still delivers parameter changes but does not count as the first one.
    tresult PLUGIN_API process(ProcessData& data) override
    {
        if (mQuietBlocks) {
            // A benchmark's plug-in: the parameter values and the audio, nothing else.
            std::thread::id const thread = std::this_thread::get_id();
            // The id is written just when the thread changes, so a steady run costs one relaxed
            // load per block.
            if (mAudioThread.load(std::memory_order_relaxed) != thread) {
                mAudioThread.store(thread);
            }
            if (!mReadsNothing) {
                applyParameterChanges(data.inputParameterChanges);
                readEvents(data.inputEvents);
            }
            writeOutputs(data);
            mProcessedBlocks += data.numSamples > 0 ? 1 : 0;
            return kResultOk;
        }
        // Until process returns, lines from this thread say audio, even when the host calls
        // process on its main thread, because threadKind asks the scope first.
        ThreadKindScope scope("audio");
        // Kept after the scope has ended: a later call from this thread outside process is still
        // journaled as audio, unless the thread is also the main one.
        mAudioThread = std::this_thread::get_id();
        if (!mConfig.quiet) {
            record("component.process", std::to_string(data.numSamples));
        }
        if (mConfig.journalContext) {
            journalContext(data);
        }
        readInputs(data);
        writeOutputs(data);
        if (data.numSamples > 0) {
            // The test and the count are one step. The counter is not set back by setActive or
            // setProcessing, so "first" means the first block with frames in the object's life.
            bool const first = mProcessedBlocks++ == 0;
            if (first && data.outputEvents != nullptr) {
                addOutputEvents(*data.outputEvents);
            }
            if (mConfig.outParam && data.outputParameterChanges != nullptr) {
                int32 index = 0;
                // A host may hand out no queue, and then nothing is pushed. The index only
                // receives the positions that the two calls report and is not used further.
                if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(mConfig.outParamId, index)) {
                    queue->addPoint(0, mConfig.outParamValue, index);
                }
            }
            if (first) {
                runHook("process");
            }
            // Runs in the first block as well, after the "process" hook.
            runHook("processall");
        }
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples() override { return mConfig.tail; }

    // IAudioPresentationLatency
    tresult PLUGIN_API setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex, uint32 latencyInSamples) override
    {
        record("component.setAudioPresentationLatencySamples",
               std::string(dir == kInput ? "in " : "out ") + std::to_string(busIndex) + " " + std::to_string(latencyInSamples));
        return kResultOk;
    }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        // Asks for the tempo and the time signature alone. A host that goes by this may leave out
        // the other fields that journalContext prints.
        return IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedTimeSignature;
    }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override { return readValues("controller.setComponentState", state); }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(mParameters.size()); }
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override
    {
        if (paramIndex < 0 || paramIndex >= static_cast<int32>(mParameters.size()) || paramIndex == mConfig.infoFail) {
            return paramIndex == mConfig.infoFail ? kResultFalse : kInvalidArgument;
        }
        Parameter const& parameter = mParameters[static_cast<size_t>(paramIndex)];
        info.id = parameter.id;
        copyAscii(info.title, 128, parameter.title);
        // The first four characters: "Gain" stays whole and "P12345" becomes "P123", so short
        // titles are not unique in a class with many parameters.
        copyAscii(info.shortTitle, 128, parameter.title.substr(0, 4));
        copyAscii(info.units, 128, parameter.id == 0 ? "dB" : "");
        info.stepCount = parameter.stepCount;
        info.defaultNormalizedValue = parameter.defaultValue;
        info.unitId = parameter.unit;
        info.flags = parameter.flags;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override
    {
        int32 const index = findParameter(id);
        if (index < 0) {
            return kInvalidArgument;
        }
        Parameter const& parameter = mParameters[static_cast<size_t>(index)];
        char text[64];
        if (parameter.stepCount > 0) {
            // A stepped parameter shows its title and the nearest step: Mode has 2 steps, so 0.5
            // gives "Mode 1", and a parameter P4 with 200 steps gives "P4 50" for 0.25.
            snprintf(text, sizeof text, "%s %d", parameter.title.c_str(), static_cast<int>(std::lround(valueNormalized * parameter.stepCount)));
        } else {
            snprintf(text, sizeof text, "%.3f", valueNormalized);
        }
        copyAscii(string, 128, text);
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override
    {
        if (findParameter(id) < 0 || string == nullptr) {
            return kInvalidArgument;
        }
        std::string const text = fromUtf16(string);
        char* end = nullptr;
        double const value = strtod(text.c_str(), &end);
        // strtod leaves end at the start when it finds no number. Text after a number is ignored
        // and the value is not limited to 0 to 1. The strings of stepped parameters begin with
        // their title, so "Mode 1" does not read back and fails here.
        if (end == text.c_str()) {
            return kResultFalse;
        }
        valueNormalized = value;
        return kResultOk;
    }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue valueNormalized) override { return valueNormalized; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue plainValue) override { return plainValue; }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override
    {
        int32 const index = findParameter(id);
        // An id the object does not have reads as 0.0, since the interface offers no way to report
        // an error here.
        return index < 0 ? 0.0 : mValues[static_cast<size_t>(index)].load();
    }
    // The value is stored as it comes, with no limiting and no rounding to steps, so NaN or 1.5 is
    // read back unchanged. The call is journaled before the id is looked up, so unknown ids leave
    // a line too.
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override
    {
        record("controller.setParamNormalized", std::to_string(id) + " " + formatDouble(value));
        int32 const index = findParameter(id);
        if (index < 0) {
            return kInvalidArgument;
        }
        mValues[static_cast<size_t>(index)].store(value);
        return kResultOk;
    }
    // The new handler is counted before the old one is released, so setting the same handler again
    // cannot drop its last reference. The swap is under the lock because handler() reads the
    // pointer on action threads. The old one is released after the lock, as that runs host code.
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override
    {
        record("controller.setComponentHandler", handler != nullptr ? "handler" : "null");
        if (handler != nullptr) {
            handler->addRef();
        }
        IComponentHandler* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(mHandlerMutex);
            old = mComponentHandler;
            mComponentHandler = handler;
        }
        if (old != nullptr) {
            old->release();
        }
        return kResultOk;
    }
    IPlugView* PLUGIN_API createView(FIDString name) override
    {
        record("controller.createView", name != nullptr ? "\"" + std::string(name) + "\"" : "(null)");
        bool const editor = name != nullptr && std::strcmp(name, ViewType::kEditor) == 0;
        bool const unnamed = name == nullptr || name[0] == 0;
        if ((mConfig.view == "editor" && editor) || (mConfig.view == "unnamed" && unnamed)) {
            // The caller owns the reference that the view starts with. A class with view=self gets
            // null here; its view comes from queryInterface for IPlugView.
            return new TestView(this);
        }
        return nullptr;
    }

    // IConnectionPoint
    tresult PLUGIN_API connect(IConnectionPoint* other) override
    {
        record("connect", other != nullptr ? "peer" : "null");
        if (other == nullptr) {
            return kInvalidArgument;
        }
        mPeer = other;
        // Runs after the peer is stored, so that a component's edits in this hook already reach
        // the controller's handler.
        runHook("connect");
        return kResultOk;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override
    {
        record("disconnect", other != nullptr ? "peer" : "null");
        // Forgets the peer whichever one is named, as there can be just one. The component's
        // actions then look at its own handler again.
        mPeer = nullptr;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        record("notify", message != nullptr && message->getMessageID() != nullptr ? message->getMessageID() : "(null)");
        return kResultOk;
    }

    // IUnitInfo
    int32 PLUGIN_API getUnitCount() override { return 1; }
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override
    {
        record("controller.getUnitInfo", std::to_string(unitIndex));
        if (unitIndex != 0) {
            return kInvalidArgument;
        }
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        copyAscii(info.name, 128, "Root");
        // With pitchnames but no programs the unit interface is offered as well, and the root unit
        // then names no program list.
        info.programListId = mConfig.programs > 0 ? kProgramListId : kNoProgramListId;
        return kResultOk;
    }
    int32 PLUGIN_API getProgramListCount() override { return 1; }
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) override
    {
        if (listIndex != 0) {
            return kInvalidArgument;
        }
        info.id = kProgramListId;
        copyAscii(info.name, 128, "Programs");
        info.programCount = mConfig.programs;
        return kResultOk;
    }
    tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) override
    {
        if (listId != kProgramListId || programIndex < 0 || programIndex >= mConfig.programs) {
            return kInvalidArgument;
        }
        // Index 0 is "Program A" and index 26 starts again at A. Index 4 has an empty name, so a
        // host has to cope with a program it cannot label.
        copyAscii(name, 128, programIndex == 4 ? std::string() : "Program " + std::string(1, static_cast<char>('A' + programIndex % 26)));
        return kResultOk;
    }
    tresult PLUGIN_API getProgramInfo(ProgramListID, int32, Steinberg::Vst::CString, String128) override { return kNotImplemented; }
    tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32) override
    {
        return std::find(mConfig.pitchNameLists.begin(), mConfig.pitchNameLists.end(), listId) != mConfig.pitchNameLists.end()
                   ? kResultTrue
                   : kResultFalse;
    }
    tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) override
    {
        record("controller.getProgramPitchName", std::to_string(listId) + " " + std::to_string(programIndex) + " " + std::to_string(midiPitch));
        // The list must be one of those configured and the pitch must be 60, 61 or 62; the program
        // index is not checked and just goes into the name, as in "1:2:60".
        if (hasProgramPitchNames(listId, programIndex) != kResultTrue || midiPitch < 60 || midiPitch > 62) {
            return kResultFalse;
        }
        copyAscii(name, 128, std::to_string(listId) + ":" + std::to_string(programIndex) + ":" + std::to_string(midiPitch));
        return kResultOk;
    }
    UnitID PLUGIN_API getSelectedUnit() override { return kRootUnitId; }
    tresult PLUGIN_API selectUnit(UnitID) override { return kResultOk; }
    tresult PLUGIN_API getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unitId) override
    {
        unitId = kRootUnitId;
        return kResultOk;
    }
    tresult PLUGIN_API setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }

    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber, ParamID& id) override
    {
        for (MidiAssignment const& assignment : mConfig.midiMap) {
            if (busIndex == 0 && assignment.channel == channel && assignment.controller == midiControllerNumber) {
                id = assignment.id;
                return kResultOk;
            }
        }
        return kResultFalse;
    }

    // INoteExpressionController
    int32 PLUGIN_API getNoteExpressionCount(int32 busIndex, int16) override { return busIndex == 0 ? mConfig.noteExpressions : 0; }
    tresult PLUGIN_API getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex, NoteExpressionTypeInfo& info) override
    {
        if (noteExpressionIndex < 0 || noteExpressionIndex >= getNoteExpressionCount(busIndex, channel)) {
            return kInvalidArgument;
        }
        // The first four of a plain count are the standard types with their names; with noteexp=5,
        // index 4 becomes type 104 called "Custom 4". Once noteexptypes is given nothing counts as
        // known: the ids come from the list and every title is "Custom" with its index, even for a
        // standard id.
        bool const known = noteExpressionIndex < 4 && mConfig.noteExpressionTypes.empty();
        info.typeId = known ? kExpressionTypes[noteExpressionIndex] : static_cast<NoteExpressionTypeID>(100 + noteExpressionIndex);
        if (!mConfig.noteExpressionTypes.empty()) {
            info.typeId = static_cast<NoteExpressionTypeID>(mConfig.noteExpressionTypes[static_cast<size_t>(noteExpressionIndex)]);
        }
        std::string const title = known ? kExpressionNames[noteExpressionIndex] : "Custom " + std::to_string(noteExpressionIndex);
        copyAscii(info.title, 128, title);
        copyAscii(info.shortTitle, 128, title.substr(0, 3));
        copyAscii(info.units, 128, "");
        info.unitId = -1;
        // Default 0.5 in a range from 0 to 1, without steps.
        info.valueDesc = {0.5, 0.0, 1.0, 0};
        info.associatedParameterId = 0;
        // Index 1 is pan among the standard types. The test goes by index alone, so the second
        // entry of a noteexptypes list is marked as bipolar too.
        info.flags = noteExpressionIndex == 1 ? NoteExpressionTypeInfo::kIsBipolar : 0;
        return kResultOk;
    }
    tresult PLUGIN_API getNoteExpressionStringByValue(int32, int16, NoteExpressionTypeID id, NoteExpressionValue valueNormalized, String128 string) override
    {
        char text[48];
        snprintf(text, sizeof text, "%u:%.2f", static_cast<unsigned>(id), valueNormalized);
        copyAscii(string, 128, text);
        return kResultOk;
    }
    tresult PLUGIN_API getNoteExpressionValueByString(int32, int16, NoteExpressionTypeID, TChar const* string, NoteExpressionValue& valueNormalized) override
    {
        // A null string or one without a number gives 0.0 and still succeeds, unlike
        // getParamValueByString, which refuses such a text.
        valueNormalized = strtod(fromUtf16(string).c_str(), nullptr);
        return kResultOk;
    }

    // IEditController2, IMidiLearn, IEditControllerHostEditing
    tresult PLUGIN_API setKnobMode(KnobMode mode) override
    {
        record("controller.setKnobMode", std::to_string(mode));
        return kResultOk;
    }
    tresult PLUGIN_API openHelp(TBool) override { return kResultFalse; }
    tresult PLUGIN_API openAboutBox(TBool) override { return kResultFalse; }
    tresult PLUGIN_API onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) override
    {
        record("controller.onLiveMIDIControllerInput", std::to_string(busIndex) + " " + std::to_string(channel) + " " + std::to_string(midiCC));
        return kResultOk;
    }
    tresult PLUGIN_API beginEditFromHost(ParamID id) override
    {
        record("controller.beginEditFromHost", std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API endEditFromHost(ParamID id) override
    {
        record("controller.endEditFromHost", std::to_string(id));
        return kResultOk;
    }

    // Presonus::IGainReductionInfo
    double PLUGIN_API getGainReductionValueInDb() override { return mConfig.gainReductionDb; }

    // The maker's component extensions
    bool PLUGIN_API loadPresetFile(char16 const* path, char16* error) override
    {
        record("component.loadPresetFile", fromUtf16(path));
        if (mConfig.loaderFails && error != nullptr) {
            // The 128 units include the terminator. The fixed words take 25 characters, so up to
            // 102 characters of the path remain and a longer one is cut.
            copyAscii(error, 128, "The test plug-in refuses " + fromUtf16(path));
        }
        return !mConfig.loaderFails;
    }
    bool PLUGIN_API loadPresetFromContainer(char16 const* path, char16 const* name, char16* error) override
    {
        record("component.loadPresetFromContainer", fromUtf16(path) + " \"" + fromUtf16(name) + "\"");
        if (mConfig.loaderFails && error != nullptr) {
            copyAscii(error, 128, "The test plug-in refuses " + fromUtf16(name));
        }
        return !mConfig.loaderFails;
    }
    void PLUGIN_API processStateReserved0() override { record("component.processState.reserved0"); }
    void PLUGIN_API processStateReserved1() override { record("component.processState.reserved1"); }
    void PLUGIN_API setProcessState(bool first, uint16 value) override
    {
        // The number in the journal name is the method's place in its extension counted from 1,
        // the two reserved methods included. The device context calls follow the same scheme.
        record("component.processState.3", std::string(first ? "true " : "false ") + std::to_string(value));
    }
    void PLUGIN_API setProcessFlag1(bool state) override { record("component.processState.4", state ? "true" : "false"); }
    void PLUGIN_API setProcessFlag2(bool state) override { record("component.processState.5", state ? "true" : "false"); }
    void PLUGIN_API deviceContextReserved0() override { record("component.deviceContext.reserved0"); }
    void PLUGIN_API deviceContextReserved1() override { record("component.deviceContext.reserved1"); }
    void PLUGIN_API setDeviceContext(int32 kind, char const* text1, int32 zero, char const* text2) override
    {
        record("component.deviceContext.3", std::to_string(kind) + " \"" + (text1 != nullptr ? text1 : "(null)") + "\" " +
                                                std::to_string(zero) + " \"" + (text2 != nullptr ? text2 : "(null)") + "\"");
    }
    void PLUGIN_API setChannelMapping(int32 const* inputs, int32 inputCount, int32 const* outputs, int32 outputCount) override
    {
        std::string details = "in";
        // A null array prints just its word, whatever its count says: inputs 0 and 1 with null
        // outputs give "in 0,1 out".
        for (int32 i = 0; inputs != nullptr && i < inputCount; ++i) {
            details += (i == 0 ? " " : ",") + std::to_string(inputs[i]);
        }
        details += " out";
        for (int32 i = 0; outputs != nullptr && i < outputCount; ++i) {
            details += (i == 0 ? " " : ",") + std::to_string(outputs[i]);
        }
        record("component.deviceContext.4", details);
    }

    // Presonus::IContextInfoHandler, IContextInfoHandler2
    void PLUGIN_API notifyContextInfoChange() override
    {
        // Both values are read back from the host's provider during the notification, so the line
        // shows what the host answers at that moment. The overload that names an id journals with
        // a 2 at the end, which keeps the two apart.
        record("controller.notifyContextInfoChange", readContextInfo("name") + " " + readContextInfo("volume"));
    }
    void PLUGIN_API notifyContextInfoChange(FIDString id) override
    {
        record("controller.notifyContextInfoChange2", id != nullptr ? readContextInfo(id) : "(null)");
    }

    // ChannelContext::IInfoListener
    tresult PLUGIN_API setChannelContextInfos(IAttributeList* list) override
    {
        if (list == nullptr) {
            record("controller.setChannelContextInfos", "null");
            return kInvalidArgument;
        }
        String128 name{};
        int64 color = 0;
        int64 index = 0;
        // getString takes the size of the buffer in bytes, hence sizeof, while fromUtf16 counts
        // units, hence 128. An attribute the host leaves out is journaled as "none", and the call
        // succeeds all the same.
        std::string details = list->getString(ChannelContext::kChannelNameKey, name, sizeof name) == kResultOk
                                  ? "name=\"" + fromUtf16(name, 128) + "\""
                                  : "name=none";
        details += list->getInt(ChannelContext::kChannelColorKey, color) == kResultOk ? " color=" + std::to_string(color) : " color=none";
        details += list->getInt(ChannelContext::kChannelIndexKey, index) == kResultOk ? " index=" + std::to_string(index) : " index=none";
        record("controller.setChannelContextInfos", details);
        return kResultOk;
    }

    Config const& config() const { return mConfig; }
    std::string threadName() const { return threadKind(); }
    // Does nothing for a hook the class does not configure, so callers need not ask first. The
    // actions start one after another on the calling thread; own: is waited for before the next
    // one starts, worker: is not.
    void runHook(std::string const& hook)
    {
        auto found = mConfig.hooks.find(hook);
        if (found == mConfig.hooks.end()) {
            return;
        }
        for (std::string const& action : found->second) {
            runAction(action);
        }
    }
    // The view last made or attached is the one that resize and menu actions use. The pointer is
    // not counted, so a view object has to call viewGone before it goes.
    void setCurrentView(ViewFaces* view)
    {
        std::lock_guard<std::mutex> lock(mViewMutex);
        mCurrentView = view;
    }
    // Clears the pointer just when it still means this view. If a newer view has been made in the
    // meantime, the end of the older one must leave it current.
    void viewGone(ViewFaces* view)
    {
        std::lock_guard<std::mutex> lock(mViewMutex);
        if (mCurrentView == view) {
            mCurrentView = nullptr;
        }
    }

    // The list is emptied under the lock and joined outside it, so a worker that starts a worker
    // of its own does not wait for this lock forever. Such a late one lands in the emptied list
    // and is joined by the next call. This must not run on a worker, which would wait for itself.
    void joinWorkers()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mWorkersMutex);
            workers.swap(mWorkers);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }

private:
    // Repeats the clean-up of terminate for a host that leaves that call out; after a terminate
    // the two pointers are null already. The run loop may still hold the handlers, so each is
    // detached before it is released, and later callbacks then find no owner.
    ~TestPlugin()
    {
        joinWorkers();
        for (RunLoopHandler* handler : mRunLoopHandlers) {
            handler->detach();
            handler->release();
        }
        if (mComponentHandler != nullptr) {
            mComponentHandler->release();
        }
        if (mHostContext != nullptr) {
            mHostContext->release();
        }
    }

    // The role decides first, the configuration second; null means not offered. Nothing is counted
    // here, that is up to queryInterface. Each line casts to the exact base before the result
    // becomes an FUnknown, which picks the right one of the many FUnknown bases.
    FUnknown* findInterface(TUID const iid)
    {
        bool const component = mRole != Role::controller;
        bool const controller = mRole != Role::component;
        auto is = [&](FUID const& id) { return FUnknownPrivate::iidEqual(iid, id); };
        if (is(FUnknown::iid) || is(IPluginBase::iid)) {
            // FUnknown needs one fixed answer per object, as hosts compare it to tell objects
            // apart. IPluginBase is a base of both IComponent and IEditController, and an object
            // with both roles answers with the component's.
            return component ? static_cast<FUnknown*>(static_cast<IComponent*>(this)) : static_cast<IEditController*>(this);
        }
        if (is(ITestVst3Object::iid)) {
            return static_cast<ITestVst3Object*>(this);
        }
        if (component) {
            if (is(IComponent::iid)) return static_cast<IComponent*>(this);
            if (is(IAudioProcessor::iid) && mConfig.fail != "query") return static_cast<IAudioProcessor*>(this);
            if (is(IAudioPresentationLatency::iid)) return static_cast<IAudioPresentationLatency*>(this);
            if (is(IProcessContextRequirements::iid)) return static_cast<IProcessContextRequirements*>(this);
            if (is(Presonus::IGainReductionInfo::iid) && mConfig.gainReduction) return static_cast<Presonus::IGainReductionInfo*>(this);
            if (mConfig.extensions || mConfig.loaders) {
                if (is(IPresetFileLoading::iid)) return static_cast<IPresetFileLoading*>(this);
                if (is(IPresetContainerFileLoading::iid)) return static_cast<IPresetContainerFileLoading*>(this);
            }
            if (mConfig.extensions) {
                if (is(ProcessStateExtension::iid)) return static_cast<ProcessStateExtension*>(this);
                if (is(DeviceContextExtension::iid)) return static_cast<DeviceContextExtension*>(this);
            }
        }
        if (controller) {
            if (is(IEditController::iid)) return static_cast<IEditController*>(this);
            if (is(IUnitInfo::iid) && (mConfig.programs > 0 || !mConfig.pitchNameLists.empty())) return static_cast<IUnitInfo*>(this);
            if (is(IMidiMapping::iid) && !mConfig.midiMap.empty()) return static_cast<IMidiMapping*>(this);
            if (is(IMidiLearn::iid) && mConfig.midiLearn) return static_cast<IMidiLearn*>(this);
            if (is(IEditControllerHostEditing::iid) && mConfig.hostEditing) return static_cast<IEditControllerHostEditing*>(this);
            if (is(IEditController2::iid) && mConfig.controller2) return static_cast<IEditController2*>(this);
            if (is(IContextInfoHandler::iid) && mConfig.contextInfo == 1) return static_cast<IContextInfoHandler*>(this);
            if (is(IContextInfoHandler2::iid) && mConfig.contextInfo == 2) return static_cast<IContextInfoHandler2*>(this);
            if (is(IInfoListener::iid) && mConfig.infoListener) return static_cast<IInfoListener*>(this);
            if (is(IPlugView::iid) && mConfig.view == "self") {
                // A host gets this kind of view by asking the controller for IPlugView, so the
                // question itself makes it the current view. A TestView does the same in its
                // constructor.
                setCurrentView(this);
                return static_cast<IPlugView*>(this);
            }
            if (is(IPlugViewContentScaleSupport::iid) && mConfig.view == "self" && mConfig.contentScale) {
                return static_cast<IPlugViewContentScaleSupport*>(this);
            }
            if (is(INoteExpressionController::iid) && mConfig.noteExpressions > 0) return static_cast<INoteExpressionController*>(this);
        }
        // A single object has no other half to be connected to, so it does not offer connection
        // points.
        if (mRole != Role::single && is(IConnectionPoint::iid)) {
            return static_cast<IConnectionPoint*>(this);
        }
        return nullptr;
    }

    // The first parameter's value (0.5 is unity) times each input channel, on the output
    // channel of the same bus and number; outputs without an input are silent.
    void writeOutputs(ProcessData& data)
    {
        // Read once, so one gain holds for the whole block. The default 0.5 gives 1.0; at 0.75 an
        // input of 0.25 comes out as 0.375. A class without parameters passes the audio through
        // unchanged.
        float const gain = mParameters.empty() ? 1.0f : static_cast<float>(2.0 * mValues[0].load());
        for (int32 bus = 0; bus < data.numOutputs; ++bus) {
            AudioBusBuffers& out = data.outputs[bus];
            for (int32 channel = 0; channel < out.numChannels; ++channel) {
                float* target = out.channelBuffers32 != nullptr ? out.channelBuffers32[channel] : nullptr;
                if (target == nullptr) {
                    continue;
                }
                float const* source = nullptr;
                // The channel count must be above 0 before it is used as the divisor below.
                if (bus < data.numInputs && data.inputs[bus].numChannels > 0 && data.inputs[bus].channelBuffers32 != nullptr) {
                    // The output channel wraps round the number of input channels: with a mono
                    // input, channels 0 and 1 both take input 0.
                    source = data.inputs[bus].channelBuffers32[channel % data.inputs[bus].numChannels];
                }
                for (int32 i = 0; i < data.numSamples; ++i) {
                    target[i] = source != nullptr ? source[i] * gain : 0.0f;
                }
            }
            // Claims no channel as silent, even where zeros were written, so the host has to look
            // at the samples.
            out.silenceFlags = 0;
        }
    }

    // "component.<call>" for calls that name their role already; the others get it here.
    void record(std::string const& call, std::string const& details = std::string())
    {
        std::string name = call;
        if (call.find('.') == std::string::npos) {
            name = std::string(mRole == Role::controller ? "controller." : "component.") + call;
        }
        journal(name + " " + threadKind() + (details.empty() ? "" : " " + details));
    }

    // The order of the tests matters. An active scope comes first, so process on the main thread
    // says audio and an own thread says own. Then comes the main thread, and then the thread of
    // the last process call for what it calls outside process. A thread that fits none of these is
    // other.
    std::string threadKind() const
    {
        if (char const* kind = knownThreadKind()) {
            return kind;
        }
        if (onMainThread()) {
            return "main";
        }
        if (std::this_thread::get_id() == mAudioThread.load()) {
            return "audio";
        }
        return "other";
    }

    // The first position of an id (hosts ask for every one of 70000 parameters).
    int32 findParameter(ParamID id) const
    {
        // The table is either empty or 1024 long, so this one comparison also covers an object
        // without small ids. An entry of -1 means that no parameter has the id, and callers take
        // any negative result as unknown.
        if (id < mDensePositions.size()) {
            return mDensePositions[id];
        }
        auto const found = mPositions.find(id);
        return found == mPositions.end() ? -1 : found->second;
    }

    // Keeps the last readable point of each queue: points 0:0.2 and 63:0.8 leave 0.8, and
    // writeOutputs uses that for the whole block. A change for an unknown id is still journaled by
    // classes that are not quiet, but stores nothing. With inputs=both two threads run this at the
    // same time.
    void applyParameterChanges(IParameterChanges* changes)
    {
        if (changes == nullptr) {
            return;
        }
        int32 const count = changes->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            if (queue == nullptr) {
                continue;
            }
            if (mConfig.quiet) {
                // Nothing journaled and nothing allocated; every point read, as a plug-in
                // that follows a ramp does, and the last one kept.
                int32 const index = findParameter(queue->getParameterId());
                // No points are asked for when the id is unknown, so the index below is valid
                // whenever a point was read.
                int32 const points = index >= 0 ? queue->getPointCount() : 0;
                bool any = false;
                ParamValue last = 0.0;
                for (int32 point = 0; point < points; ++point) {
                    int32 offset = 0;
                    ParamValue value = 0.0;
                    if (queue->getPoint(point, offset, value) == kResultOk) {
                        any = true;
                        last = value;
                    }
                }
                if (any) {
                    // Relaxed order is enough, because the value stands alone and no other data is
                    // handed over with it.
                    mValues[static_cast<size_t>(index)].store(last, std::memory_order_relaxed);
                }
                continue;
            }
            std::string points;
            ParamValue value = 0.0;
            bool any = false;
            for (int32 point = 0; point < queue->getPointCount(); ++point) {
                int32 offset = 0;
                if (queue->getPoint(point, offset, value) == kResultOk) {
                    any = true;
                    if (!mConfig.quiet) {
                        points += " " + std::to_string(offset) + ":" + formatDouble(value);
                    }
                }
            }
            if (!mConfig.quiet) {
                record("component.parameterChange", std::to_string(queue->getParameterId()) + points);
            }
            int32 const index = findParameter(queue->getParameterId());
            // Without the second test a queue with no readable point would overwrite the parameter
            // with the 0.0 that value starts from.
            if (index >= 0 && any) {
                mValues[static_cast<size_t>(index)].store(value);
            }
        }
    }

    // Every input event read as a plug-in does, its fields summed so that no read is left
    // out; nothing journaled.
    void readEvents(IEventList* events)
    {
        if (events == nullptr) {
            return;
        }
        // Unsigned, so that the sum over many events wraps round instead of overflowing, which for
        // a signed number would be undefined.
        uint32 sum = 0;
        int32 const count = events->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event event{};
            if (events->getEvent(i, event) != kResultOk) {
                continue;
            }
            sum += static_cast<uint32>(event.sampleOffset) + event.type;
            switch (event.type) {
            case Event::kNoteOnEvent:
                sum += static_cast<uint32>(event.noteOn.channel + event.noteOn.pitch) +
                       (event.noteOn.velocity > 0.5f ? 1 : 0);
                break;
            case Event::kNoteOffEvent:
                sum += static_cast<uint32>(event.noteOff.channel + event.noteOff.pitch);
                break;
            case Event::kLegacyMIDICCOutEvent:
                sum += static_cast<uint32>(event.midiCCOut.controlNumber + event.midiCCOut.value);
                break;
            default:
                break;
            }
        }
        mEventSum = sum;
    }

    // Used by the longer path of process. The thread that calls process reads for "audio", a
    // thread made for this block reads for "own", and for "both" the two read the same host lists
    // side by side.
    void readInputs(ProcessData const& data)
    {
        auto read = [&] {
            applyParameterChanges(data.inputParameterChanges);
            if (mConfig.journalEvents && data.inputEvents != nullptr) {
                journalInputEvents(*data.inputEvents);
            }
        };
        if (mConfig.inputs == "audio") {
            read();
        } else if (mConfig.inputs == "own" || mConfig.inputs == "both") {
            // The thread works on references to the block's data and to this function's locals,
            // and the host's lists are meant for the length of the process call. It therefore has
            // to be joined before this returns.
            std::thread reader([&] {
                ThreadKindScope scope("own");
                read();
            });
            if (mConfig.inputs == "both") {
                read();
            }
            reader.join();
        }
    }

    // Prints the fields of the context without looking at the state bits that say which are valid,
    // so a reader has to check the printed state first. Only the silence flags of the first input
    // bus are shown.
    void journalContext(ProcessData const& data)
    {
        std::string details = "mode=" + std::to_string(data.processMode);
        if (data.numInputs > 0 && data.inputs != nullptr) {
            details += " silence=" + std::to_string(data.inputs[0].silenceFlags);
        }
        if (ProcessContext const* context = data.processContext) {
            char text[256];
            snprintf(text, sizeof text, " state=0x%X tempo=%.17g sig=%d/%d samples=%lld quarters=%.17g bar=%.17g cycle=%.17g..%.17g",
                     static_cast<unsigned>(context->state), context->tempo, context->timeSigNumerator, context->timeSigDenominator,
                     static_cast<long long>(context->projectTimeSamples), context->projectTimeMusic, context->barPositionMusic,
                     context->cycleStartMusic, context->cycleEndMusic);
            details += text;
        } else {
            details += " nocontext";
        }
        record("component.context", details);
    }

    // Each line starts with the kind and the sample offset, as in "noteon 0 ch=0 pitch=60
    // velocity=0.5 id=-1". Velocities and pressures are printed with six significant digits,
    // expression values with seventeen. An event the host refuses to hand out is left out.
    void journalInputEvents(IEventList& events)
    {
        int32 const count = events.getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event event{};
            if (events.getEvent(i, event) != kResultOk) {
                continue;
            }
            char text[160];
            switch (event.type) {
            case Event::kNoteOnEvent:
                snprintf(text, sizeof text, "noteon %d ch=%d pitch=%d velocity=%g id=%d", event.sampleOffset, event.noteOn.channel,
                         event.noteOn.pitch, static_cast<double>(event.noteOn.velocity), event.noteOn.noteId);
                break;
            case Event::kNoteOffEvent:
                snprintf(text, sizeof text, "noteoff %d ch=%d pitch=%d velocity=%g id=%d", event.sampleOffset, event.noteOff.channel,
                         event.noteOff.pitch, static_cast<double>(event.noteOff.velocity), event.noteOff.noteId);
                break;
            case Event::kPolyPressureEvent:
                snprintf(text, sizeof text, "polypressure %d ch=%d pitch=%d pressure=%g id=%d", event.sampleOffset,
                         event.polyPressure.channel, event.polyPressure.pitch, static_cast<double>(event.polyPressure.pressure),
                         event.polyPressure.noteId);
                break;
            case Event::kNoteExpressionValueEvent:
                snprintf(text, sizeof text, "expression %d type=%u id=%d value=%.17g", event.sampleOffset, event.noteExpressionValue.typeId,
                         event.noteExpressionValue.noteId, event.noteExpressionValue.value);
                break;
            case Event::kDataEvent:
                snprintf(text, sizeof text, "data %d type=%u size=%u", event.sampleOffset, event.data.type, event.data.size);
                break;
            default:
                snprintf(text, sizeof text, "type%d %d", event.type, event.sampleOffset);
                break;
            }
            record("component.event", text);
        }
    }

    // Called for the first block with frames, with the events in the order of the out= list. A
    // kind it does not know is passed over without a message, unlike an unknown configuration
    // item.
    void addOutputEvents(IEventList& events)
    {
        for (std::string const& kind : mConfig.outEvents) {
            Event event{};
            event.busIndex = 0;
            event.sampleOffset = 0;
            if (kind == "note" || kind == "vel100" || kind == "pitch128") {
                event.type = Event::kNoteOnEvent;
                // The plain note alone carries id 7, the id that noteoff, pressure and expr refer
                // to, so those belong after a note in the list. The other two have no id (-1), and
                // their velocity 100.0 or pitch 128 lies outside the ranges 0 to 1 and 0 to 127.
                event.noteOn = {0, static_cast<int16>(kind == "pitch128" ? 128 : 60), 0.0f, kind == "vel100" ? 100.0f : 0.5f, 0,
                                kind == "note" ? 7 : -1};
            } else if (kind == "noteoff") {
                event.type = Event::kNoteOffEvent;
                // One frame after the other events, so the note has a length even when both are in
                // the same block.
                event.sampleOffset = 1;
                event.noteOff = {0, 60, 0.25f, 7, 0.0f};
            } else if (kind == "pressure") {
                event.type = Event::kPolyPressureEvent;
                event.polyPressure = {0, 60, 0.25f, 7};
            } else if (kind == "expr") {
                event.type = Event::kNoteExpressionValueEvent;
                event.noteExpressionValue = {kVolumeTypeID, 7, 0.5};
            } else if (kind == "cc" || kind == "at" || kind == "pb") {
                event.type = Event::kLegacyMIDICCOutEvent;
                uint8 const controller = kind == "cc" ? 7 : kind == "at" ? ControllerNumbers::kAfterTouch : ControllerNumbers::kPitchBend;
                // The control change carries 100 and the other two 5; the second value is 64 for
                // the pitch bend and 0 otherwise.
                event.midiCCOut = {controller, 1, static_cast<int8>(kind == "cc" ? 100 : 5), static_cast<int8>(kind == "pb" ? 64 : 0)};
            } else {
                continue;
            }
            events.addEvent(event);
        }
    }

    // --- actions ---

    IComponentHandler* handler()
    {
        // Gives a counted handler, which the caller has to release, or null. A component asks its
        // connected controller, whose own call ends the recursion because its role is not
        // component. If there is no peer, or it is an object that does not answer the private id,
        // the component's own pointer is used, and when that is null the action is journaled as
        // "nohandler".
        IConnectionPoint* const peer = mPeer.load();
        if (mRole == Role::component && peer != nullptr) {
            void* object = nullptr;
            if (peer->queryInterface(ITestVst3Object::iid, &object) == kResultOk && object != nullptr) {
                TestPlugin* peer = static_cast<TestPlugin*>(static_cast<ITestVst3Object*>(object));
                IComponentHandler* result = peer->handler();
                // Gives back the count that queryInterface took on the peer. The handler has a
                // count of its own, so it stays valid without the peer.
                peer->release();
                return result;
            }
        }
        std::lock_guard<std::mutex> lock(mHandlerMutex);
        // Counted while the lock is held. Otherwise setComponentHandler could swap and release the
        // handler between reading the pointer and counting it.
        if (mComponentHandler != nullptr) {
            mComponentHandler->addRef();
        }
        return mComponentHandler;
    }

    // A thread prefix is taken off first and the rest runs through here again, so
    // "own:edit:0:0.75" arrives whole at the edit branch. Next the run-loop, view, menu and
    // context actions are tried, each of which returns false for a name that is not its own. What
    // is left needs the component handler. Without one, any remaining name is journaled as
    // "nohandler" before the names are compared.
    void runAction(std::string const& action)
    {
        if (action.rfind("worker:", 0) == 0) {
            std::string const inner = action.substr(7);
            std::lock_guard<std::mutex> lock(mWorkersMutex);
            // The thread outlives this call, so it gets its own copy of the action's text. It is
            // listed before the lock is released, so joinWorkers cannot miss a thread that has
            // already started.
            mWorkers.emplace_back([this, inner] {
                ThreadKindScope scope("own");
                runAction(inner);
            });
            return;
        }
        if (action.rfind("own:", 0) == 0) {
            std::string const inner = action.substr(4);
            std::thread worker([this, inner] {
                ThreadKindScope scope("own");
                runAction(inner);
            });
            // Waiting here keeps the order of a hook's actions: the next one starts when the host
            // has answered this one.
            worker.join();
            return;
        }
        if (action == "hang") {
            // A plug-in stuck for good in the host's call; journaled first so that a test
            // can wait for the moment the call is stuck.
            record("action.hang");
            for (;;) {
                // pause returns after a signal has been handled, so the loop puts the thread back
                // to sleep.
                pause();
            }
        }
        std::vector<std::string> const parts = split(action, ':');
        std::string const& name = parts.empty() ? action : parts[0];
        // A missing argument reads as an empty text and so as the number 0: "edit:3" sets
        // parameter 3 to 0, and "restart" passes no flags.
        auto argument = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
        ParamID const id = static_cast<ParamID>(toInt(argument(1)));
        double const value = argument(2) == "nan" ? std::nan("") : strtod(argument(2).c_str(), nullptr);
        if (name == "latency") {
            // Stored before the host is told, so a host that asks for the latency from inside
            // restartComponent already gets the new value. It also holds when there is no handler
            // to tell.
            mLatency = static_cast<uint32>(toInt(argument(1)));
        }
        if (runRunLoopAction(name, argument(1)) || runViewAction(name, argument(1)) || runMenuAction(name, argument(1)) ||
            runContextAction(name, argument(1), argument(2))) {
            return;
        }
        IComponentHandler* target = handler();
        if (target == nullptr) {
            record("action." + name, "nohandler");
            return;
        }
        // Stays the result when a dirty action meets a handler without IComponentHandler2.
        tresult result = kNotImplemented;
        if (name == "edit") {
            target->beginEdit(id);
            // This is the one answer of the three calls that goes into the journal.
            result = target->performEdit(id, value);
            target->endEdit(id);
        } else if (name == "perform") {
            result = target->performEdit(id, value);
        } else if (name == "begin") {
            result = target->beginEdit(id);
        } else if (name == "end") {
            result = target->endEdit(id);
        } else if (name == "restart") {
            result = target->restartComponent(toInt(argument(1)));
        } else if (name == "latency") {
            result = target->restartComponent(kLatencyChanged);
        } else if (name == "dirty") {
            void* object = nullptr;
            if (target->queryInterface(IComponentHandler2::iid, &object) == kResultOk && object != nullptr) {
                result = static_cast<IComponentHandler2*>(object)->setDirty(true);
                static_cast<IComponentHandler2*>(object)->release();
            }
        } else {
            fprintf(stderr, "TestVst3Plugin: unknown action %s\n", action.c_str());
            abort();
        }
        target->release();
        // Cuts the name and its colon off, so "edit:0:0.25" gives "0:0.25 -> " and the result. An
        // action without arguments leaves an empty text in front of " -> ", so its line has two
        // spaces after the thread.
        record("action." + name, action.substr(name.size() + (parts.size() > 1 ? 1 : 0)) + " -> " + std::to_string(result));
    }

    template <typename T>
    T* queryHost()
    {
        // Gives a counted interface or null. There is no context before initialize and after
        // terminate, and the callers then journal "norunloop" or "noprovider" and go on.
        void* object = nullptr;
        if (mHostContext == nullptr || mHostContext->queryInterface(T::iid, &object) != kResultOk) {
            return nullptr;
        }
        return static_cast<T*>(object);
    }

    // Returns false for names that are not run-loop actions, before the host is asked for
    // anything. Each handler in the list keeps the reference it was created with until forget
    // gives it up. It stays listed whatever the run loop answered, so a refused registration is
    // still found by a later unfd or untimer.
    bool runRunLoopAction(std::string const& name, std::string const& argument)
    {
        static char const* const kNames[] = {"eventfd", "fdagain", "fd", "unfd", "timer", "timeragain", "untimer", "unknowntimer"};
        if (std::find_if(std::begin(kNames), std::end(kNames), [&](char const* known) { return name == known; }) == std::end(kNames)) {
            return false;
        }
        IRunLoop* runLoop = queryHost<IRunLoop>();
        if (runLoop == nullptr) {
            record("action." + name, "norunloop");
            return true;
        }
        tresult result = kNotImplemented;
        std::string details = argument;
        std::lock_guard<std::mutex> lock(mRunLoopMutex);
        auto last = [&](bool timer) {
            RunLoopHandler* found = nullptr;
            for (RunLoopHandler* handler : mRunLoopHandlers) {
                // A descriptor below 0 marks a timer handler, so the comparison picks the wanted
                // kind. This search runs to the end and keeps the latest match, while the one
                // below stops at the oldest.
                if ((handler->fd() < 0) == timer) {
                    found = handler;
                }
            }
            return found;
        };
        auto first = [&](bool timer) {
            for (RunLoopHandler* handler : mRunLoopHandlers) {
                if ((handler->fd() < 0) == timer) {
                    return handler;
                }
            }
            return static_cast<RunLoopHandler*>(nullptr);
        };
        auto forget = [&](RunLoopHandler* handler) {
            // Off the list first, then detached, then released. A run loop that keeps the handler
            // in spite of this can still call it, but the call no longer reaches the plug-in.
            mRunLoopHandlers.erase(std::find(mRunLoopHandlers.begin(), mRunLoopHandlers.end(), handler));
            handler->detach();
            handler->release();
        };
        if (name == "eventfd" || name == "fd") {
            // The counter starts at 1, so the descriptor is readable from the moment it is
            // registered and the run loop has something to report. Being non-blocking, the read in
            // the callback returns at once when the counter is already empty.
            int const fd = name == "fd" ? toInt(argument) : eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
            RunLoopHandler* handler = new RunLoopHandler(this, name == "fd" ? "fd" + argument : "eventfd", fd, name == "eventfd");
            mRunLoopHandlers.push_back(handler);
            result = runLoop->registerEventHandler(handler, fd);
        } else if (name == "fdagain") {
            // The same descriptor again, under a handler of its own.
            if (RunLoopHandler* previous = last(false)) {
                // Does not own the descriptor: the earlier handler empties and closes it, and a
                // second close could hit a descriptor that has been given out again since.
                RunLoopHandler* handler = new RunLoopHandler(this, previous->name() + "again", previous->fd(), false);
                mRunLoopHandlers.push_back(handler);
                result = runLoop->registerEventHandler(handler, previous->fd());
            }
        } else if (name == "unfd") {
            if (RunLoopHandler* handler = first(false)) {
                details = handler->name();
                result = runLoop->unregisterEventHandler(handler);
                // After the unregistering, because this may drop the last reference and the run
                // loop was just given the handler's address.
                forget(handler);
            }
        } else if (name == "timer") {
            RunLoopHandler* handler = new RunLoopHandler(this, "timer" + argument, -1, false);
            mRunLoopHandlers.push_back(handler);
            result = runLoop->registerTimer(handler, static_cast<TimerInterval>(strtoull(argument.c_str(), nullptr, 10)));
        } else if (name == "timeragain") {
            if (RunLoopHandler* handler = last(true)) {
                // Registers the same handler object a second time, with 10 ms. The list gets no
                // second entry, so one untimer takes the handler away for good.
                result = runLoop->registerTimer(handler, 10);
                details = handler->name();
            }
        } else if (name == "untimer") {
            if (RunLoopHandler* handler = first(true)) {
                details = handler->name();
                result = runLoop->unregisterTimer(handler);
                forget(handler);
            }
        } else if (name == "unknowntimer") {
            // Not put on the list, since it was never registered; its one reference is given up
            // right after the call.
            RunLoopHandler* handler = new RunLoopHandler(this, "unknown", -1, false);
            result = runLoop->unregisterTimer(handler);
            handler->release();
        }
        runLoop->release();
        record("action." + name, details + (details.empty() ? "-> " : " -> ") + std::to_string(result));
        return true;
    }

    bool runViewAction(std::string const& name, std::string const& argument)
    {
        if (name != "resize") {
            return false;
        }
        ViewFaces* view = nullptr;
        {
            std::lock_guard<std::mutex> lock(mViewMutex);
            // The pointer is read under the lock and the host is called without it, so the host
            // can make or drop views while it handles the resize.
            view = mCurrentView;
        }
        // "640x480" gives 640 and 480. Without a view the result is kNotInitialized and the frame
        // is not called.
        int32 const width = toInt(argument.substr(0, argument.find('x')));
        int32 const height = toInt(argument.substr(argument.find('x') + 1));
        tresult const result = view != nullptr ? view->requestResize(width, height) : kNotInitialized;
        record("action.resize", argument + " -> " + std::to_string(result));
        return true;
    }

    // menu:ID (create, journal, add two items of the plug-in's own, journal, release),
    // menupopup:ID (create, popup at 10,20, release), menuexec:ID (create, execute the
    // first item's target with tag 7, release).
    bool runMenuAction(std::string const& name, std::string const& argument)
    {
        // Returns true for its three names even when nothing could be done, so that runAction does
        // not go on and take the name for an unknown one.
        if (name != "menu" && name != "menupopup" && name != "menuexec") {
            return false;
        }
        IComponentHandler* componentHandler = handler();
        void* object = nullptr;
        if (componentHandler == nullptr || componentHandler->queryInterface(IComponentHandler3::iid, &object) != kResultOk || object == nullptr) {
            record("action." + name, argument + " nohandler3");
            if (componentHandler != nullptr) {
                componentHandler->release();
            }
            return true;
        }
        // The IComponentHandler3 has been counted by its own query, so the first reference can go
        // here. From this point every way out has to release what it still holds: the interface
        // first, then the menu.
        componentHandler->release();
        IComponentHandler3* handler3 = static_cast<IComponentHandler3*>(object);
        ParamID const id = static_cast<ParamID>(toInt(argument));
        IPlugView* view = nullptr;
        {
            std::lock_guard<std::mutex> lock(mViewMutex);
            view = mCurrentView;
        }
        // The view may be null when none is open, and the id goes by address, so it must stay a
        // local variable until the call returns.
        IContextMenu* menu = handler3->createContextMenu(view, &id);
        handler3->release();
        if (menu == nullptr) {
            record("action." + name, argument + " -> null");
            return true;
        }
        record("action." + name, argument + " -> " + std::to_string(menu->getItemCount()) + " items");
        if (name == "menu") {
            // The items are listed before and after the two additions, so the journal shows what
            // the host had put in and where the new ones went.
            journalMenu(*menu);
            for (int32 tag : {101, 102}) {
                IContextMenu::Item item{};
                copyAscii(item.name, 128, "Plug-in item " + std::to_string(tag));
                item.tag = tag;
                item.flags = 0;
                MenuTarget* target = new MenuTarget(this);
                menu->addItem(item, target);
                // Gives up the reference the target was created with. From here it lives by
                // whatever references the menu took for its item.
                target->release();
            }
            journalMenu(*menu);
        } else if (name == "menupopup") {
            record("menu.popup", std::to_string(menu->popup(10, 20)));
        } else {
            IContextMenu::Item item{};
            IContextMenuTarget* target = nullptr;
            tresult const found = menu->getItem(0, item, &target);
            // An empty menu and a first item without a target both give "notarget". The tag 7 is
            // passed in place of the item's own.
            record("menu.execute", target != nullptr && found == kResultOk ? std::to_string(target->executeMenuItem(7)) : "notarget");
        }
        menu->release();
        return true;
    }

    // An item the host refuses is journaled as refused and does not end the listing, so the
    // positions in the lines stay those of the menu.
    void journalMenu(IContextMenu& menu)
    {
        int32 const count = menu.getItemCount();
        for (int32 i = 0; i < count; ++i) {
            IContextMenu::Item item{};
            IContextMenuTarget* target = nullptr;
            if (menu.getItem(i, item, &target) != kResultOk) {
                record("menu.item", std::to_string(i) + " refused");
                continue;
            }
            record("menu.item", std::to_string(i) + " \"" + fromUtf16(item.name, 128) + "\" tag=" + std::to_string(item.tag) +
                                    " flags=" + std::to_string(item.flags) + (target != nullptr ? " target" : ""));
        }
    }

    // ctxset:ID:V and ctxseti:ID:N (the provider's setters), ctxget:ID (journals the value).
    bool runContextAction(std::string const& name, std::string const& id, std::string const& value)
    {
        if (name != "ctxset" && name != "ctxseti" && name != "ctxget") {
            return false;
        }
        if (name == "ctxget") {
            record("action.ctxget", readContextInfo(id));
            return true;
        }
        IContextInfoProvider2* provider = queryHost<IContextInfoProvider2>();
        if (provider == nullptr) {
            record("action." + name, "noprovider");
            return true;
        }
        // The type of the second argument picks the provider's method: ctxset calls the one for
        // doubles, ctxseti the one for integers.
        tresult const result = name == "ctxset"
                                   ? provider->setContextInfoValue(id.c_str(), value == "nan" ? std::nan("") : strtod(value.c_str(), nullptr))
                                   : provider->setContextInfoValue(id.c_str(), toInt(value));
        provider->release();
        record("action." + name, id + " " + value + " -> " + std::to_string(result));
        return true;
    }

    // "<id>=<value>" as the host's provider answers it, or "<id> -> <result>".
    std::string readContextInfo(std::string const& id)
    {
        // The id decides how it is asked for: two names are texts, six are integers, and every
        // other id, such as "volume", is read as a double through IContextInfoProvider2. A host
        // with the first provider alone gives "noprovider2" for those. Each way out returns a
        // text, so the caller has something to journal.
        IContextInfoProvider* provider = queryHost<IContextInfoProvider>();
        if (provider == nullptr) {
            return id + " noprovider";
        }
        std::string text;
        static char const* const kStrings[] = {"name", "id"};
        static char const* const kIntegers[] = {"color", "index", "sendcount", "selected", "visibility", "focused"};
        auto isOneOf = [&](auto const& names) {
            return std::find_if(std::begin(names), std::end(names), [&](char const* known) { return id == known; }) != std::end(names);
        };
        if (isOneOf(kStrings)) {
            String128 string{};
            tresult const result = provider->getContextInfoString(string, 128, id.c_str());
            text = result == kResultOk ? id + "=\"" + fromUtf16(string, 128) + "\"" : id + " -> " + std::to_string(result);
        } else if (isOneOf(kIntegers)) {
            int32 number = 0;
            tresult const result = provider->getContextInfoValue(number, id.c_str());
            text = result == kResultOk ? id + "=" + std::to_string(number) : id + " -> " + std::to_string(result);
        } else {
            void* object = nullptr;
            if (provider->queryInterface(IContextInfoProvider2::iid, &object) == kResultOk && object != nullptr) {
                IContextInfoProvider2* provider2 = static_cast<IContextInfoProvider2*>(object);
                // The type of this variable picks the overload for doubles, as the int32 above
                // picks the one for integers.
                double number = 0.0;
                tresult const result = provider2->getContextInfoValue(number, id.c_str());
                text = result == kResultOk ? id + "=" + formatDouble(number) : id + " -> " + std::to_string(result);
                provider2->release();
            } else {
                text = id + " noprovider2";
            }
        }
        provider->release();
        return text;
    }

    // State: "TVK3", the value count (int32) and the values (doubles), host byte order.
    tresult writeValues(IBStream* state)
    {
        if (state == nullptr) {
            return kInvalidArgument;
        }
        // The state takes 4 + 4 + 8 bytes per value, so four parameters make 40 bytes. The program
        // parameter counts as one of them.
        int32 const count = static_cast<int32>(mParameters.size());
        int32 written = 0;
        // write takes a pointer to non-const data, hence the casts. Each call must take all its
        // bytes; a stream that accepts fewer makes getState fail, with the first part already
        // written.
        if (state->write(const_cast<char*>("TVK3"), 4, &written) != kResultOk || written != 4 ||
            state->write(const_cast<int32*>(&count), 4, &written) != kResultOk || written != 4) {
            return kResultFalse;
        }
        for (size_t i = 0; i < mParameters.size(); ++i) {
            double value = mValues[i].load();
            if (state->write(&value, 8, &written) != kResultOk || written != 8) {
                return kResultFalse;
            }
        }
        return kResultOk;
    }
    // Serves setState in both roles and setComponentState; call is the name for the journal. The
    // values go into a vector of their own first, so a stream that ends early leaves the
    // parameters as they were. The stored count must equal this object's, so a state fits classes
    // with the same number of parameters.
    tresult readValues(char const* call, IBStream* state)
    {
        if (state == nullptr) {
            record(call, "null");
            return kInvalidArgument;
        }
        char magic[4] = {};
        int32 count = 0;
        int32 read = 0;
        if (state->read(magic, 4, &read) != kResultOk || read != 4 || std::memcmp(magic, "TVK3", 4) != 0 ||
            state->read(&count, 4, &read) != kResultOk || read != 4 || count != static_cast<int32>(mParameters.size())) {
            record(call, "refused");
            return kResultFalse;
        }
        // The count has been compared with the number of parameters by now, so a damaged one
        // cannot ask for a huge vector.
        std::vector<double> values(static_cast<size_t>(count));
        for (double& value : values) {
            if (state->read(&value, 8, &read) != kResultOk || read != 8) {
                record(call, "short");
                return kResultFalse;
            }
        }
        for (size_t i = 0; i < values.size(); ++i) {
            mValues[i].store(values[i]);
        }
        record(call, std::to_string(count) + " values");
        return kResultOk;
    }

    // Members are initialised in the order of their declaration. mParameters, mQuietBlocks,
    // mReadsNothing and mLatency are computed from this one, and mValues takes its size from
    // mParameters, so both have to stay above the members that read them.
    Config const mConfig;
    Role const mRole;
    // The first reference belongs to createInstance, which gives it up after its query; a refused
    // query therefore deletes the object.
    std::atomic<uint32> mReferences{1};
    std::vector<Parameter> const mParameters;
    std::unordered_map<ParamID, int32> mPositions;
    // The positions of small ids (-1: none), so that a block finds its parameters without hashing.
    static constexpr ParamID DENSE_IDS = 1024;
    std::vector<int32> mDensePositions;
    // Quiet and nothing journaled or produced per block: process takes its short path.
    bool const mQuietBlocks = mConfig.quiet && !mConfig.journalContext && !mConfig.journalEvents && !mConfig.outParam &&
                              mConfig.outEvents.empty() && mConfig.hooks.count("process") == 0 &&
                              mConfig.hooks.count("processall") == 0;
    bool const mReadsNothing = mConfig.inputs == "none";
    uint32 mEventSum = 0; // audio thread: what readEvents read
    // Written by the audio thread, read by any: one atomic per parameter.
    std::unique_ptr<std::atomic<double>[]> mValues{new std::atomic<double>[mParameters.size()]};
    // One entry per configured bus. setBusArrangements changes the entries but not their number,
    // so an index that is valid for the configuration is valid here.
    std::vector<SpeakerArrangement> mInputArrangements;
    std::vector<SpeakerArrangement> mOutputArrangements;
    std::atomic<uint32> mLatency{mConfig.latency};
    // Counted from initialize to terminate. Actions read it without a lock, which is why terminate
    // joins the workers before it clears the pointer.
    FUnknown* mHostContext = nullptr;
    std::mutex mHandlerMutex;
    IComponentHandler* mComponentHandler = nullptr;
    std::atomic<IConnectionPoint*> mPeer{nullptr}; // not counted: the host connects and disconnects
    std::atomic<std::thread::id> mAudioThread{};
    int64_t mProcessedBlocks = 0;
    std::mutex mWorkersMutex;
    std::vector<std::thread> mWorkers; // worker: actions, joined in terminate
    // Guards the list of handlers, since a hook on the host's thread and an action on one of the
    // plug-in's own may register and unregister at the same time.
    std::mutex mRunLoopMutex;
    std::vector<RunLoopHandler*> mRunLoopHandlers; // counted, in registration order
    std::mutex mViewMutex;
    ViewFaces* mCurrentView = nullptr; // the view last made, until it goes
};

std::string currentThreadKind(TestPlugin const* plugin)
{
    return plugin->threadName();
}

// --- run-loop handlers, menu targets and views -----------------------------------------

// Both callbacks hold a reference of their own: a hook may unregister and forget the
// handler that runs it.
void PLUGIN_API RunLoopHandler::onFDIsSet(FileDescriptor fd)
{
    addRef();
    onFDIsSetHeld(fd);
    release();
}

void RunLoopHandler::onFDIsSetHeld(FileDescriptor fd)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    uint64_t count = 0;
    if (mOwnsFd) {
        // Reading an eventfd sets its counter to 0, so it is no longer readable and the run loop
        // has no reason to call again. A descriptor the handler does not own is left as it is.
        ssize_t const got = read(mFd, &count, sizeof count); // the plug-in empties its own descriptor
        (void)got;
    }
    // The owner is gone when the plug-in forgot the handler and the run loop did not. "wrongfd" is
    // added when the run loop passes another descriptor than the one registered.
    journal("runloop.onFDIsSet " + (mOwner != nullptr ? currentThreadKind(mOwner) : std::string("detached")) + " " + mName +
            (fd == mFd ? "" : " wrongfd"));
    if (mOwner != nullptr) {
        mOwner->runHook("fd");
    }
}

void PLUGIN_API RunLoopHandler::onTimer()
{
    addRef();
    onTimerHeld();
    release();
}

void RunLoopHandler::onTimerHeld()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    journal("runloop.onTimer " + (mOwner != nullptr ? currentThreadKind(mOwner) : std::string("detached")) + " " + mName);
    if (mOwner != nullptr) {
        mOwner->runHook("timer");
    }
}

tresult PLUGIN_API MenuTarget::executeMenuItem(int32 tag)
{
    journal("menu.executeMenuItem " + currentThreadKind(mOwner) + " " + std::to_string(tag));
    return kResultOk;
}

void ViewFaces::record(std::string const& call, std::string const& details)
{
    journal("view." + call + " " + currentThreadKind(mOwner) + (details.empty() ? "" : " " + details));
}

tresult PLUGIN_API ViewFaces::isPlatformTypeSupported(FIDString type)
{
    bool const supported = type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
    record("isPlatformTypeSupported", std::string(type != nullptr ? type : "(null)") + (supported ? " -> true" : " -> false"));
    return supported ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ViewFaces::attached(void* parent, FIDString type)
{
    record("attached", type != nullptr ? type : "(null)");
    // Only X11 embedding is taken. A refused call leaves the current view as it was and runs no
    // hook.
    if (type == nullptr || std::strcmp(type, kPlatformTypeX11EmbedWindowID) != 0) {
        return kResultFalse;
    }
    ViewRect size{};
    // Called before the lock below, because getSize takes the same mutex and it is not recursive.
    getSize(&size);
    // For X11 embedding the pointer carries the number of the parent window and does not point to
    // anything. With 0, or without a connection to the server, the view is attached without a
    // window and the call still succeeds.
    xcb_window_t const parentWindow = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(parent));
    if (parentWindow != 0) {
        std::lock_guard<std::mutex> lock(mMutex);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        // xcb_connect gives an object even when it fails, and that object has to be disconnected
        // as well.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
        } else {
            mConnection = connection;
            mWindow = xcb_generate_id(connection);
            // X refuses windows of zero width or height and carries sizes in 16 bits, so the size
            // is limited to 1 to 16000 before the casts could cut it.
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, mWindow, parentWindow, 0, 0,
                              static_cast<uint16_t>(std::clamp(size.getWidth(), 1, 16000)),
                              static_cast<uint16_t>(std::clamp(size.getHeight(), 1, 16000)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            // Requests just queue up on the connection. The question that follows waits for a
            // reply, and by then the server has handled the creation and this mapping.
            xcb_map_window(connection, mWindow);
            // The host may look for this window right after attached returns.
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
    }
    mOwner->setCurrentView(this);
    // The view's lock is free again here, which a resize action in this hook needs.
    mOwner->runHook("attached");
    return kResultOk;
}

// Called by removed and again by the destructor; the null check makes the second call do nothing.
// The flush sends the request off before the connection closes.
void ViewFaces::destroyWindow()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mConnection != nullptr) {
        xcb_destroy_window(mConnection, mWindow);
        xcb_flush(mConnection);
        xcb_disconnect(mConnection);
        mConnection = nullptr;
        mWindow = 0;
    }
}

tresult PLUGIN_API ViewFaces::removed()
{
    record("removed");
    destroyWindow();
    // Runs when the window is already gone. The view stays the current one until it is deleted or
    // another takes its place.
    mOwner->runHook("removed");
    return kResultOk;
}

tresult PLUGIN_API ViewFaces::onWheel(float distance)
{
    record("onWheel", formatDouble(distance));
    return kResultTrue;
}

tresult PLUGIN_API ViewFaces::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    record("onKeyDown", std::to_string(key) + " " + std::to_string(keyCode) + " " + std::to_string(modifiers));
    // Keys with a character count as handled, and those with a key code alone are refused, so a
    // test can see both answers in the host.
    return key != 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ViewFaces::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    record("onKeyUp", std::to_string(key) + " " + std::to_string(keyCode) + " " + std::to_string(modifiers));
    return key != 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ViewFaces::getSize(ViewRect* size)
{
    if (size == nullptr) {
        return kInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    *size = mSized ? mSize : ViewRect(0, 0, mOwner->config().viewWidth, mOwner->config().viewHeight);
    return kResultOk;
}

tresult PLUGIN_API ViewFaces::onSize(ViewRect* newSize)
{
    if (newSize == nullptr) {
        record("onSize", "null");
        return kInvalidArgument;
    }
    record("onSize", std::to_string(newSize->getWidth()) + "x" + std::to_string(newSize->getHeight()));
    std::lock_guard<std::mutex> lock(mMutex);
    mSize = *newSize;
    mSized = true;
    if (mConnection != nullptr) {
        uint32_t const values[] = {static_cast<uint32_t>(std::clamp(newSize->getWidth(), 1, 16000)),
                                   static_cast<uint32_t>(std::clamp(newSize->getHeight(), 1, 16000))};
        // X reads the values in the order of the mask's bits, so the width has to come before the
        // height.
        xcb_configure_window(mConnection, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(mConnection);
    }
    return kResultOk;
}

tresult PLUGIN_API ViewFaces::onFocus(TBool state)
{
    record("onFocus", state ? "true" : "false");
    return kResultOk;
}

tresult PLUGIN_API ViewFaces::setFrame(IPlugFrame* frame)
{
    record("setFrame", frame != nullptr ? "frame" : "null");
    std::lock_guard<std::mutex> lock(mMutex);
    // Null takes the frame away, and requestResize then answers kNotInitialized.
    mFrame = frame;
    return kResultOk;
}

tresult PLUGIN_API ViewFaces::canResize()
{
    return mOwner->config().resizable ? kResultTrue : kResultFalse;
}

// Resizable views keep widths at multiples of 10 and at least 100 x 50.
tresult PLUGIN_API ViewFaces::checkSizeConstraint(ViewRect* rect)
{
    if (rect == nullptr) {
        return kInvalidArgument;
    }
    record("checkSizeConstraint", std::to_string(rect->getWidth()) + "x" + std::to_string(rect->getHeight()));
    if (!mOwner->config().resizable) {
        return kResultFalse;
    }
    // A width of 457 becomes 450, and 95 becomes 90 and is then raised to 100. Heights are raised
    // to 50 and otherwise kept. The left and top edges stay where they are, as the right and
    // bottom ones are computed from them.
    int32 const width = std::max(100, rect->getWidth() - rect->getWidth() % 10);
    int32 const height = std::max(50, rect->getHeight());
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
    return kResultTrue;
}

tresult PLUGIN_API ViewFaces::setContentScaleFactor(ScaleFactor factor)
{
    record("setContentScaleFactor", formatDouble(factor));
    return kResultOk;
}

tresult ViewFaces::requestResize(int32 width, int32 height)
{
    IPlugFrame* frame = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The frame is copied under the lock and called without it, since a host commonly answers
        // resizeView by calling onSize, which takes the same mutex.
        frame = mFrame;
    }
    if (frame == nullptr) {
        return kNotInitialized;
    }
    ViewRect size(0, 0, width, height);
    return frame->resizeView(this, &size);
}

TestView::TestView(TestPlugin* owner) : ViewFaces(owner)
{
    // Keeps the plug-in alive for as long as the view, whose calls and destructor use it.
    owner->addRef();
    owner->setCurrentView(this);
}

TestView::~TestView()
{
    record("deleted");
    mOwner->viewGone(this);
    // Last, because this may delete the plug-in, which the two calls above still use. What the
    // base destructor does afterwards touches the view's own members alone.
    mOwner->release();
}

tresult PLUGIN_API TestView::queryInterface(TUID const iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
        *obj = static_cast<IPlugView*>(this);
    } else if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid) && mOwner->config().contentScale) {
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    } else {
        record("queryInterface", interfaceName(iid) + " -> kNoInterface");
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API TestView::release()
{
    return countDown();
}

// --- the factory ---------------------------------------------------------------------------

class TestFactory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
#if defined(TEST_VST3_FACTORY1)
        // The object still is an IPluginFactory3; this bundle just does not admit it, so the host
        // has to make do with the first interface.
        bool const newer = false;
#else
        bool const newer = FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid);
#endif
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || newer) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mReferences; }
    // The factory outlives its references (it is static): the last release is journaled.
    uint32 PLUGIN_API release() override
    {
        // The count can rise from 0 again when the factory is asked for once more, so a host that
        // loads the module twice can leave this line twice.
        uint32 const left = --mReferences;
        if (left == 0) {
            journal("factory.released " + std::string(onMainThread() ? "main" : "other"));
        }
        return left;
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        copyText(info->vendor, PFactoryInfo::kNameSize, "Tonvik Tests");
        copyText(info->url, PFactoryInfo::kURLSize, "");
        copyText(info->email, PFactoryInfo::kEmailSize, "");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    // The first call, here or in another method that reads the list, fixes the classes. From then
    // on the count and the indexes do not change.
    int32 PLUGIN_API countClasses() override { return static_cast<int32>(listing().size()); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index < 0 || index >= countClasses() || info == nullptr) {
            return kInvalidArgument;
        }
        Listing const& item = listing()[static_cast<size_t>(index)];
        classId(item.entry.key, item.controller, info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, PClassInfo::kCategorySize, item.controller ? kVstComponentControllerClass : kVstAudioEffectClass);
        copyText(info->name, PClassInfo::kNameSize, item.controller ? item.entry.key + " controller" : item.entry.key);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        // Built on getClassInfo, which checks the index and fills the shared fields, so that the
        // id, category and name agree however the host asks. getClassInfoUnicode builds on this
        // method in the same way.
        PClassInfo base;
        if (info == nullptr || getClassInfo(index, &base) != kResultOk) {
            return kInvalidArgument;
        }
        Listing const& item = listing()[static_cast<size_t>(index)];
        std::memcpy(info->cid, base.cid, sizeof(TUID));
        info->cardinality = base.cardinality;
        copyText(info->category, PClassInfo::kCategorySize, base.category);
        copyText(info->name, PClassInfo::kNameSize, base.name);
        info->classFlags = 0;
        // Controller classes report no sub-categories; the text of the entry belongs to the
        // component.
        copyText(info->subCategories, PClassInfo2::kSubCategoriesSize, item.controller ? "" : item.entry.subCategories);
        copyText(info->vendor, PClassInfo2::kVendorSize, "Tonvik Class Vendor");
        copyText(info->version, PClassInfo2::kVersionSize, "1.2.3");
        copyText(info->sdkVersion, PClassInfo2::kVersionSize, kVstVersionString);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        PClassInfo2 base;
        if (info == nullptr || getClassInfo2(index, &base) != kResultOk) {
            return kInvalidArgument;
        }
        std::memcpy(info->cid, base.cid, sizeof(TUID));
        info->cardinality = base.cardinality;
        copyText(info->category, PClassInfo::kCategorySize, base.category);
        copyAscii(info->name, PClassInfo::kNameSize, base.name);
        info->classFlags = 0;
        copyText(info->subCategories, PClassInfo2::kSubCategoriesSize, base.subCategories);
        copyAscii(info->vendor, PClassInfo2::kVendorSize, base.vendor);
        copyAscii(info->version, PClassInfo2::kVersionSize, base.version);
        copyAscii(info->sdkVersion, PClassInfo2::kVersionSize, base.sdkVersion);
        return kResultOk;
    }
    // Makes the object, asks it for the interface and gives up its own reference, so on success
    // the host holds the one reference and a refused interface deletes the object. The result
    // pointer is cleared first, so it stays null for an unknown class, for fail=null and for a
    // refused interface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        TUID wanted;
        // The id comes typed as a text but is 16 raw bytes that may contain zeros, so it is copied
        // by size.
        std::memcpy(wanted, cid, sizeof(TUID));
        for (Listing const& item : listing()) {
            TUID id;
            classId(item.entry.key, item.controller, id);
            if (!FUnknownPrivate::iidEqual(id, wanted)) {
                continue;
            }
            std::string const thread = onMainThread() ? "main" : "other";
            journal("factory.createInstance " + thread + " " + item.entry.key + (item.controller ? " controller " : " ") + interfaceName(iid));
            if (!item.controller && item.config.fail == "null") {
                return kResultOk;
            }
            // A component of the separate kind and one of the fallback kind get the same role; the
            // difference between them lies in getControllerClassId.
            Role const role = item.controller ? Role::controller : item.config.controller == ControllerKind::single ? Role::single : Role::component;
            TestPlugin* plugin = new TestPlugin(item.config, role);
            tresult const result = plugin->queryInterface(iid, obj);
            plugin->release();
            if (!item.controller && item.config.fail == "create" && result == kResultOk) {
                return kResultFalse; // with the object: the host must release it
            }
            return result;
        }
        journal("factory.createInstance other " + idText(wanted) + " unknown");
        return kInvalidArgument;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        journal(std::string("factory.setHostContext main ") + (context != nullptr ? "context" : "null"));
        return kResultOk;
    }

private:
    std::vector<Listing> const& listing()
    {
        // Threads that ask at the same time wait for the one that builds the list. After that the
        // vector does not change, so the references callers keep into it stay valid.
        std::call_once(mListed, [this] { mListing = makeListing(); });
        return mListing;
    }

    // Starts at 0, unlike the counted objects above: the factory is static, and each
    // GetPluginFactory adds the reference its caller gets.
    std::atomic<uint32> mReferences{0};
    std::once_flag mListed;
    std::vector<Listing> mListing;
};

TestFactory gFactory;

std::string moduleThread()
{
    return onMainThread() ? "main" : "other";
}

} // namespace

extern "C" {

#if !defined(TEST_VST3_NO_ENTRY)
__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    // Comes before the journal line, so that the thread which loads the module is already known as
    // main in it.
    noteMainThread();
    journal("module.ModuleEntry " + moduleThread());
#if defined(TEST_VST3_ENTRY_FAILS)
    return false;
#else
    return true;
#endif
}

__attribute__((visibility("default"))) bool ModuleInit()
{
    journal("module.ModuleInit " + moduleThread());
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    journal("module.ModuleExit " + moduleThread());
    return true;
}
#endif

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    noteMainThread();
    journal("module.GetPluginFactory " + moduleThread());
#if defined(TEST_VST3_NULL_FACTORY)
    return nullptr;
#else
    // Each call adds a reference that the caller has to release.
    gFactory.addRef();
    return &gFactory;
#endif
}

__attribute__((visibility("default"))) size_t tonvikTestVst3Journal(char* buffer, size_t capacity)
{
    return gJournal.copyTo(buffer, capacity);
}

__attribute__((visibility("default"))) void tonvikTestVst3JournalClear()
{
    gJournal.clear();
}

// Adds a class to the factory's listing; only before the factory is first counted.
__attribute__((visibility("default"))) void tonvikTestVst3AddClass(char const* key, char const* subCategories, char const* config)
{
    std::lock_guard<std::mutex> lock(gClassesMutex);
    // The texts are copied, so the caller's buffers may go after the call; all three must be
    // non-null. The configuration is parsed when the list is built, so an unknown item in it
    // aborts then and not here.
    gAddedClasses.push_back({key, subCategories, config});
}

} // extern "C"
