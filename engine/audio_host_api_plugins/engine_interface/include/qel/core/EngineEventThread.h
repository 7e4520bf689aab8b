#pragma once

#include <functional>

#include "base/core/Object.h"
#include "engine/EngineApi.h"

namespace qel::core {

// Queues `closure` to run on the engine event thread, on behalf of `modelObject`.
// Any thread.
ENGINE_API void runOnEngineEventThread(base::core::Object* modelObject, std::function<void()> closure);

} // namespace qel::core
