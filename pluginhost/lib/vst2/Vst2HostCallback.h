#pragma once

#include <atomic>
#include <cstdint>

#include "vst2/Vst2Abi.h"

// What the host tells a VST2 plug-in that no instance answers for: the answers given
// while a library is listed, during its entry function on a thread that creates no
// instance, and for every query an instance does not override. Any thread.
class Vst2HostCallback {
public:
    // The host callback handed to an entry function when no instance exists.
    static intptr_t callbackWithoutInstance(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                            void* ptr, float opt);

    // The answer to a query without an instance; 0 for every opcode not answered.
    static intptr_t answerWithoutInstance(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // 1 for the capability texts this host supports (compared exactly), else 0. A null
    // text answers 0.
    static intptr_t canDo(char const* text);

    // The shell sub-plug-in id that audioMasterCurrentId answers without an instance
    // (an instance answers its own): set by the creation of every instance, 0 while a
    // library is listed.
    static int32_t getCurrentShellId() { return sCurrentShellId.load(); }
    static void setCurrentShellId(int32_t id) { sCurrentShellId.store(id); }

    static constexpr intptr_t HOST_VERSION = 2400;
    static constexpr intptr_t VENDOR_VERSION = 6000;
    static constexpr char const* VENDOR = "Tonvik";
    static constexpr char const* PRODUCT = "Tonvik Studio";
    static constexpr intptr_t DEFAULT_SAMPLE_RATE = 44100;
    static constexpr intptr_t DEFAULT_BLOCK_SIZE = 256;

private:
    // Plug-ins read it from any thread, some from threads of their own.
    static std::atomic<int32_t> sCurrentShellId;
};
