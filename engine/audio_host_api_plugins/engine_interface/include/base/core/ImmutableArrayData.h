#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "engine/EngineApi.h"

namespace base::core {

// A reference-counted array that nobody changes after creation, so any thread may read it.
template <class T>
class ENGINE_API ImmutableArrayData : public Object {
public:
    static SmartPtr<ImmutableArrayData> create(std::vector<T> values)
    {
        return SmartPtr<ImmutableArrayData>(new ImmutableArrayData(std::move(values)));
    }

    std::size_t getSize() const { return mValues.size(); }
    T get(std::size_t index) const { return mValues[index]; }
    std::vector<T> const& getValues() const { return mValues; }

private:
    explicit ImmutableArrayData(std::vector<T> values) : mValues(std::move(values)) {}

    std::vector<T> const mValues;
};

} // namespace base::core
