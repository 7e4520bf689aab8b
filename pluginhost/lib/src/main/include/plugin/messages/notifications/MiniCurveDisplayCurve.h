#pragma once

#include <cstdint>
#include <vector>

// One curve of a plug-in's mini curve display: the plug-in's unsigned 16-bit samples
// from left to right across the display, passed on bit for bit.
struct MiniCurveDisplayCurve {
    int32_t kind = 0; // the only producer leaves it 0
    std::vector<uint16_t> values;
};
