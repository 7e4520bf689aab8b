#pragma once

#include "engine/EngineApi.h"

namespace engine::core {

// Whether the engine can process blocks of `blockSize` frames.
ENGINE_API bool isSupportedBlockSize(int blockSize);

} // namespace engine::core
