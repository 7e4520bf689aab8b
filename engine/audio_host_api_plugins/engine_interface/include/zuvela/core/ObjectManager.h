#pragma once

#include <functional>

#include "base/core/Object.h"
#include "engine/EngineApi.h"

namespace zuvela::core {

// Runs the engine's model actions. Engine thread only.
class ENGINE_API ObjectManager {
public:
    virtual ~ObjectManager();

    // The manager that owns `modelElement`.
    static ObjectManager& get(base::core::Object* modelElement);

    // Runs `closure` once the current model action has ended (at once when none runs).
    virtual void runAtEndOfCurrentAction(std::function<void()> closure);
};

} // namespace zuvela::core
