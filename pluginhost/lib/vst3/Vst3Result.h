#pragma once

#include "base/core/String.h"
#include "pluginterfaces/base/funknown.h"

// The SDK's name of a failing result code ("kNoInterface", "kResultFalse" to
// "kOutOfMemory"); null for kResultOk and every code the SDK does not name. Callers
// choose their own text for those.
char const* getVst3ResultName(Steinberg::tresult result);

// Logs "Unexpected result in location <location>: <name>" at error severity unless the
// result is kResultOk, and returns the result unchanged. Main thread.
Steinberg::tresult logVst3Result(Steinberg::tresult result, base::core::String const& location);
