#pragma once

#include "engine/EngineApi.h"

// Prepares alsa-lib for this process (error handler, configuration). Called before a scan.
ENGINE_API void AlsaLibInit();
