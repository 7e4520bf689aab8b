#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

// One program of a plug-in, by name, in an instance snapshot.
class Program : public base::core::Object {
public:
    explicit Program(base::core::String const& name) : mName(name) {}

    base::core::String const& getName() const { return mName; }

private:
    base::core::String mName;
};
