#pragma once

#include "engine/EngineApi.h"
#include "qel/preferences/AudioHostApiIoDevice.h"

namespace qel::preferences {

// A device that can come and go while the engine runs.
class ENGINE_API PlugAndPlayEngineDevice : public AudioHostApiIoDevice {
};

} // namespace qel::preferences
