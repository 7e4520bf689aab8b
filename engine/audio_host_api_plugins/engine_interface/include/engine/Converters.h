#pragma once

#include "engine/EngineApi.h"

// Sample-format converters between device buffers and the engine's 32-bit float blocks.
//
// `engineSamples` points at frame 0 of a block whose frames are `engineStride` floats
// apart; `channel` is the column. Device samples are addressed in samples of the
// converter's format: sample k of the transfer is at `deviceOffset + k * deviceStep`.
// Integer formats map full scale to [-1, 1); conversions to integers round and clip.
namespace engine {

#define ENGINE_DECLARE_CONVERTERS(Name)                                                                        \
    ENGINE_API void convert##Name##ToIo(float* engineSamples, int channel, int engineStride,                   \
                                        void const* deviceSamples, int deviceStep, int deviceOffset,           \
                                        int frameCount);                                                       \
    ENGINE_API void convertIoTo##Name(float const* engineSamples, int channel, int engineStride,               \
                                      void* deviceSamples, int deviceStep, int deviceOffset, int frameCount);

ENGINE_DECLARE_CONVERTERS(Int16LE)
ENGINE_DECLARE_CONVERTERS(Int16BE)
ENGINE_DECLARE_CONVERTERS(UInt16LE)
ENGINE_DECLARE_CONVERTERS(UInt16BE)
ENGINE_DECLARE_CONVERTERS(Int24LE)
ENGINE_DECLARE_CONVERTERS(Int24BE)
ENGINE_DECLARE_CONVERTERS(UInt24LE)
ENGINE_DECLARE_CONVERTERS(UInt24BE)
ENGINE_DECLARE_CONVERTERS(Int32LE)
ENGINE_DECLARE_CONVERTERS(Int32BE)
ENGINE_DECLARE_CONVERTERS(UInt32LE)
ENGINE_DECLARE_CONVERTERS(UInt32BE)
ENGINE_DECLARE_CONVERTERS(Float32LE)

#undef ENGINE_DECLARE_CONVERTERS

using ToIoConverter = void (*)(float*, int, int, void const*, int, int, int);
using FromIoConverter = void (*)(float const*, int, int, void*, int, int, int);

// Sets `count` floats `stride` apart, starting at `buffer`, to `value`.
ENGINE_API void fillFloatBuffer(float* buffer, int stride, float value, int count);

} // namespace engine
