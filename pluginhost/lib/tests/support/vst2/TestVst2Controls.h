#pragma once

// What the tests may change in an effect of the VST2 test plug-in beyond its AEffect
// fields, reached through the exported "testVst2Controls" (effect) function. Shared by
// the plug-in and the tests; plain C layout.

#include <cstdint>

constexpr int32_t TEST_VST2_STORED_CHUNK_SIZE = INT32_MIN;
constexpr int32_t TEST_VST2_LOADS_FILES = 1;
constexpr int32_t TEST_VST2_LOADS_CONTAINERS = 2;

// Sending events from the audio call: offsets of up to 8 MIDI events (note on, key
// 60 + i), a SysEx event and a null entry among them when asked.
struct TestVst2SendEvents {
    int32_t count;
    int32_t deltaFrames[8];
    bool withSysex;
    bool withNullEntry;
};

struct TestVst2Controls {
    intptr_t beginLoadBankAnswer; // effBeginLoadBank's answer (-1 refuses)
    int32_t chunkAnswerSize;      // effGetChunk's size answer; TEST_VST2_STORED_CHUNK_SIZE for the stored chunk's
    bool chunkAnswerNull;         // effGetChunk hands out a null address
    float parameterOverride;      // when not zero, getParameter answers it for every index
    intptr_t entryCurrentId;      // what audioMasterCurrentId answered during the entry (read only)
    // Preset loading by the plug-in itself: which capability texts it claims
    // (TEST_VST2_LOADS_*), what effVendorSpecific answers and the message it leaves.
    int32_t presetLoading;
    intptr_t presetLoadAnswer;
    char presetLoadMessage[160];
    // What the last preset load handed over (read only): the code, the path and name.
    intptr_t presetLoadCode;
    char presetLoadPath[512];
    char presetLoadName[128];
    // The audio call: what it sends, and whether it also asks the host its fixed
    // questions (see testVst2Calls).
    TestVst2SendEvents sendEvents;
    bool askFromAudio;
    // A null-pointer channel the audio call saw (read only): set when any declared input
    // or output pointer was null.
    bool sawNullChannel;
};

using TestVst2ControlsProc = TestVst2Controls* (*)(void* effect);
// The dispatcher calls the effect received, one line each: "opcode index value
// thread", the thread by its name.
using TestVst2JournalProc = char const* (*)(void* effect);

// The behaviour of the next effects made: "key=value" pairs separated by ';'. Keys:
// in, out (channel counts), inpins, outpins (one letter per pin: S stereo, M mono;
// later pins answer 0), flags (AEffect flags, decimal), tail, delay, name (may be
// empty), category, params, programs, id (uniqueID), cando (texts answered 1, separated
// by '|'), noauto (parameter indexes effCanBeAutomated answers 0 for, '|'), value
// (index:value, value a float or "nan"; getParameter answers it for that index),
// props (1: effGetParameterProperties answers, see the plug-in), version, quiet (1:
// nothing is journaled, so the plug-in allocates nothing, and a block reads only the
// first input sample), ownthread (1: effOpen asks
// the host its fixed questions from a thread of the plug-in's own, "own" lines), hang
// (entry, open, mainson, startprocess or process: that call never returns, see the
// plug-in). Read from
// testVst2Configure's last text, else from the environment variable TEST_VST2_CONFIG.
using TestVst2ConfigureProc = void (*)(char const* config);
// What the plug-in asked the host and was answered, one line each: "<where> <opcode>
// <answer>", where is entry, own, audio or call (testVst2Call). The questions: version (1),
// current id (2), time (7, answered as 0 or 1, then its tempo and flags), sample rate
// (16), block size (17) and process level (23).
using TestVst2CallsProc = char const* (*)(void* effect);
// Calls the host callback the effect was made with, on the caller's thread, and
// journals the answer as a "call" line.
using TestVst2CallProc = intptr_t (*)(void* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                      float opt);
// What effProcessEvents received, one line per event: "midi <delta> <b0> <b1> <b2>" or
// "sysex <delta> <dumpBytes>", and the audio calls: "process <frames>".
using TestVst2EventsProc = char const* (*)(void* effect);
