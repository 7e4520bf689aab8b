// A ".fxp" or ".fxb" file as the host loads it into a VST2 effect: the file is read in
// either byte order and applied through the dispatcher calls the plug-in expects. The
// effect here is one of ours that checks every call it gets the way a plug-in relies on
// it: parameter and program indexes within its counts, names terminated within their
// field, chunks whose every byte can be read. It stores values in chunks or not, and
// has 0 to 7 programs and 0 to 15 parameters, as the input's first byte says.
//
// Input: that byte, then the file.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "base/core/Exception.h"
#include "base/core/String.h"
#include "vst2/Vst2PresetFile.h"

namespace {

uint32_t sChecksum = 0;
int32_t sCurrentProgram = 0;

intptr_t dispatcher(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    switch (opcode) {
    case effSetProgram:
        if (value < 0 || value >= effect->numPrograms) {
            __builtin_trap();
        }
        sCurrentProgram = static_cast<int32_t>(value);
        return 0;
    case effGetProgram:
        return sCurrentProgram;
    case effSetProgramName:
        // The name field holds 24 characters and the terminator; hosts pass more.
        if (ptr == nullptr || memchr(ptr, 0, Vst2PresetFile::NAME_SIZE + 1) == nullptr) {
            __builtin_trap();
        }
        return 0;
    case effSetChunk: {
        if (value < 0 || (value > 0 && ptr == nullptr) || (index != 0 && index != 1)) {
            __builtin_trap();
        }
        auto const* bytes = static_cast<uint8_t const*>(ptr);
        for (intptr_t i = 0; i < value; ++i) {
            sChecksum += bytes[i];
        }
        return 1;
    }
    case effBeginLoadBank:
    case effBeginLoadProgram: {
        auto const* info = static_cast<VstPatchChunkInfo const*>(ptr);
        if (info == nullptr) {
            __builtin_trap();
        }
        return info->numElements == 13 ? -1 : 1; // a bank the plug-in refuses
    }
    default:
        return 0;
    }
}

void setParameter(AEffect* effect, int32_t index, float value)
{
    if (index < 0 || index >= effect->numParams || value != value) {
        __builtin_trap();
    }
}

float getParameter(AEffect*, int32_t)
{
    return 0.0f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    AEffect effect{};
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.flags = (data[0] & 1) != 0 ? effFlagsProgramChunks : 0;
    effect.numPrograms = (data[0] >> 1) & 7;
    effect.numParams = data[0] >> 4;
    effect.uniqueID = 0x54567332; // 'TVs2', the test plug-in's
    sCurrentProgram = 0;
    base::core::MemoryInputStream in = fuzzsupport::input(data + 1, size - 1);
    try {
        Vst2PresetReader(effect).read(in);
    } catch (base::core::Exception const&) {
        // A file refused with its reason: what the engine is told.
    }
    asm volatile("" : : "r"(sChecksum));
    return 0;
}
