/*
 * Converts parameter values with the edge cases of floating point settled before any cast or
 * division can go wrong.
 */
#include "clap/ClapParameterValues.h"

#include <algorithm>
#include <cmath>


double ClapParameterValues::normalize(double plain, double minimum, double maximum)
{
    if (minimum == maximum) {
        return 0.0;
    }
    double const normalized = (plain - minimum) / (maximum - minimum);
    // NaN is tested first because clamp would let it through.
    return std::isnan(normalized) ? 0.0 : std::clamp(normalized, 0.0, 1.0);
}

int32_t ClapParameterValues::toInt32(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    double const truncated = std::trunc(value);
    // Clamped before the cast, which is undefined for a value outside int32.
    if (truncated <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    if (truncated >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(truncated);
}

std::vector<double> ClapParameterValues::valueNamePoints(clap_param_info const& info)
{
    std::vector<double> points;
    double const last = std::min(info.max_value, info.min_value + 50.0);
    // In doubles, so that no integer overflows near the ends of the int32 range.
    for (double v = toInt32(info.min_value); v <= last && points.size() < MAX_VALUE_NAMES; v += 1.0) {
        points.push_back(v);
    }
    return points;
}
