#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clap/abi/ClapExtensions.h"

// Conversions between a CLAP parameter's plain values and the host's normalized values
// (0 to 1), and the values a stepped parameter's names are asked for. The descriptions
// come from plug-ins, so every conversion stays defined for any double they hold.
class ClapParameterValues {
public:
    // At most this many value names per stepped parameter.
    static constexpr uint32_t MAX_VALUE_NAMES = 51;

    // (plain - minimum) / (maximum - minimum) clamped to 0..1; 0 when the range is empty
    // or the result is not a number.
    static double normalize(double plain, double minimum, double maximum);
    static double normalize(double plain, clap_param_info const& info)
    {
        return normalize(plain, info.min_value, info.max_value);
    }
    // minimum + normalized * (maximum - minimum), as one fused multiply-add. Inline: on
    // i386 a call returns its double through the x87 stack, a toll on every parameter
    // record of a block.
    static double denormalize(double normalized, double minimum, double maximum)
    {
        return std::fma(normalized, maximum - minimum, minimum);
    }
    static double denormalize(double normalized, clap_param_info const& info)
    {
        return denormalize(normalized, info.min_value, info.max_value);
    }
    // Truncated toward zero into int32; NaN is 0 and values beyond int32 clamp.
    static int32_t toInt32(double value);
    // The values whose names a stepped parameter lists: the minimum truncated toward zero,
    // then each next integer up to the smaller of the maximum and the minimum + 50.
    static std::vector<double> valueNamePoints(clap_param_info const& info);
};
