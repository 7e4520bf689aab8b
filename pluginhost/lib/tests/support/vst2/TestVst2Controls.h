#pragma once

// What the tests may change in an effect of the VST2 test plug-in beyond its AEffect
// fields, reached through the exported "testVst2Controls" (effect) function. Shared by
// the plug-in and the tests; plain C layout.

#include <cstdint>

constexpr int32_t TEST_VST2_STORED_CHUNK_SIZE = INT32_MIN;
constexpr int32_t TEST_VST2_LOADS_FILES = 1;
constexpr int32_t TEST_VST2_LOADS_CONTAINERS = 2;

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
};

using TestVst2ControlsProc = TestVst2Controls* (*)(void* effect);
// The dispatcher calls the effect received, one line each: "opcode index value
// thread", the thread by its name.
using TestVst2JournalProc = char const* (*)(void* effect);
