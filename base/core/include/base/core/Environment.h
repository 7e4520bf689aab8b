#pragma once

#include <utility>
#include <vector>

#include "base/core/String.h"

namespace base::core {

// The environment handed to a child process: names with values, in the order the
// names were first added, no name twice. A plain value owned by the launching code.
class Environment {
public:
    Environment() = default;

    // Adds every variable of this process's environment through set(): a text without
    // "=" is a name with an empty value.
    void addProcessEnvironment();
    // Replaces the value of an existing name in place, else appends.
    void set(String const& name, String const& value);
    // Removes the entry of that name, if any.
    void remove(String const& name);
    int size() const { return static_cast<int>(mEntries.size()); }
    // The index must be below size(); outside it the empty text is returned.
    String getName(int index) const;
    String getValue(int index) const;

private:
    std::vector<std::pair<String, String>> mEntries; // name, value
};

} // namespace base::core
