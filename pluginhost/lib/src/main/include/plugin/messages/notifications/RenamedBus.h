#pragma once

#include <cstdint>

#include "base/core/Object.h"
#include "base/core/String.h"

// A bus of one direction that got a new name: its position among the instance's
// buses of that direction, from 0, and the name.
class RenamedBus : public base::core::Object {
public:
    RenamedBus(int32_t busIndex, base::core::String const& name) : mBusIndex(busIndex), mName(name) {}

    int32_t getBusIndex() const { return mBusIndex; }
    base::core::String const& getName() const { return mName; }

private:
    int32_t mBusIndex;
    base::core::String mName;
};
