#pragma once

// The editor behaviours of the VST2 test plug-in and what the tests read of them,
// reached through the exported "testVst2Editor" (effect) function. Shared by the
// plug-in and the tests; plain C layout.

#include <cstdint>

#include "vst2/Vst2Abi.h"

struct TestVst2EditorControls {
    // What the plug-in answers.
    ERect rect;                // effEditGetRect hands out its address
    bool rectNull;             // effEditGetRect leaves the address null
    intptr_t keyAnswer;        // effEditKeyDown / effEditKeyUp
    intptr_t dpiScalingAnswer; // effCanDo "supportsViewDpiScaling"
    // What the plug-in received (read only).
    uint32_t parentWindow;     // the pointer argument of the last effEditOpen
    uint32_t editorWindow;     // the plug-in's own X window while its editor is open; 0 otherwise
    int32_t opens;             // effEditOpen calls
    int32_t closes;            // effEditClose calls
    int32_t editIdles;         // effEditIdle calls
    int32_t idles;             // effIdle calls
    // The keys received, one line each: "down <index> <value> <opt>" or "up ...".
    char keys[512];
    // The X key events the plug-in's window received, one line each: "press <keycode>"
    // or "release <keycode>" (read at effEditIdle).
    char xKeys[512];
};

using TestVst2EditorProc = TestVst2EditorControls* (*)(void* effect);
// Calls the host callback the effect was made with, as the plug-in would, on the
// calling thread.
using TestVst2CallHostProc = intptr_t (*)(void* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                          float opt);

// The editor windows open in the process, of every effect.
using TestVst2OpenEditorWindowsProc = int32_t (*)();

// The plug-in's hook: handles the editor opcodes of `effect` (and effClose, to let its
// editor go) and answers true with `answer` for those it took. Called first by the
// test plug-in's dispatcher.
bool testVst2EditorDispatch(AEffect* effect, audioMasterCallback host, int32_t opcode, int32_t index,
                            intptr_t value, void* ptr, float opt, intptr_t& answer);
