#pragma once

#include <cstdint>
#include <functional>

#include "base/core/String.h"
#include "vst2/Vst2Abi.h"

// A VST2 parameter's value as the host shows and stores it. Plug-ins are to answer
// getParameter within 0 to 1; some do not.
class Vst2ParameterValue {
public:
    using Report = std::function<void(base::core::String const& message)>;

    // The plug-in's value of the parameter at `index`. A value outside 0 to 1, or NaN,
    // is reported (with notNormalizedMessage) and answered clamped; NaN answers 0.
    static float normalized(AEffect& effect, int32_t index, Report const& report);

    // "AudioEffect::getParameter(<index>) returned <value> which is not normalized (must
    // be between 0 and 1)", the value printed with six significant digits and ".0"
    // added when that text has no ".".
    static base::core::String notNormalizedMessage(int32_t index, float value);
};
