#pragma once

// What the tests may change in an effect of the VST2 test plug-in beyond its AEffect
// fields, reached through the exported "testVst2Controls" (effect) function. Shared by
// the plug-in and the tests; plain C layout.

#include <cstdint>

constexpr int32_t TEST_VST2_STORED_CHUNK_SIZE = INT32_MIN;

struct TestVst2Controls {
    intptr_t beginLoadBankAnswer; // effBeginLoadBank's answer (-1 refuses)
    int32_t chunkAnswerSize;      // effGetChunk's size answer; TEST_VST2_STORED_CHUNK_SIZE for the stored chunk's
    bool chunkAnswerNull;         // effGetChunk hands out a null address
    float parameterOverride;      // when not zero, getParameter answers it for every index
    intptr_t entryCurrentId;      // what audioMasterCurrentId answered during the entry (read only)
};

using TestVst2ControlsProc = TestVst2Controls* (*)(void* effect);
// The dispatcher calls the effect received, one line each: "opcode index value".
using TestVst2JournalProc = char const* (*)(void* effect);
