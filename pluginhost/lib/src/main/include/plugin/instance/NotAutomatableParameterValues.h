#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/core/Object.h"

// Changed values of parameters that have no entry in the instance's parameter list,
// so that the engine cannot automate them: pairs of the plug-in's parameter index and
// the normalized value, narrowed to single precision, in the adapter's order.
class NotAutomatableParameterValues : public base::core::Object {
public:
    using Values = std::vector<std::pair<int32_t, float>>;

    explicit NotAutomatableParameterValues(Values values) : mValues(std::move(values)) {}

    Values const& getValues() const { return mValues; }

private:
    Values mValues;
};
