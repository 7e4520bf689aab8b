/*
 * Reads a parameter from a plug-in and forces the result into 0 to 1, passing a message to the
 * caller's report function when the plug-in's answer was outside.
 */
#include "vst2/Vst2ParameterValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/core/StringBuilder.h"

using base::core::String;
using base::core::StringBuilder;

float Vst2ParameterValue::normalized(AEffect& effect, int32_t index, Report const& report)
{
    float const value = effect.getParameter(&effect, index);
    // NaN fails both comparisons and so takes the reporting path.
    if (value >= 0.0f && value <= 1.0f) {
        return value;
    }
    if (report) {
        report(notNormalizedMessage(index, value));
    }
    // std::clamp would hand NaN back unchanged, so it is caught first.
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

String Vst2ParameterValue::notNormalizedMessage(int32_t index, float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    StringBuilder message("AudioEffect::getParameter(");
    message.append(index).append(") returned ").append(text);
    // "%g" prints 2 as "2", which becomes "2.0"; 1.5 stays as it is.
    if (std::strchr(text, '.') == nullptr) {
        message.append(".0");
    }
    message.append(" which is not normalized (must be between 0 and 1)");
    return String(message);
}
