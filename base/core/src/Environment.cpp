/*
 * Keeps name and value pairs in insertion order, with set() overwriting an existing name in place
 * instead of adding a second entry. The process environment is merged through set(), so its values
 * replace earlier ones of the same name.
 */
#include "base/core/Environment.h"

#include <unistd.h>

extern char** environ;

namespace base::core {

void Environment::addProcessEnvironment()
{
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        String const text(*entry);
        unsigned int const equals = text.indexOf(U'=');
        // Only the first equals sign splits: "A=b=c" gives the name "A" and the value "b=c". An
        // entry without one is kept with an empty value.
        if (equals == NOT_FOUND)
            set(text, String::EMPTY);
        else
            set(text.substring(0, equals), text.substring(equals + 1));
    }
}

void Environment::set(String const& name, String const& value)
{
    for (auto& entry : mEntries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    mEntries.emplace_back(name, value);
}

void Environment::remove(String const& name)
{
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it->first == name) {
            mEntries.erase(it);
            return;
        }
    }
}

// An index out of range gives an empty string. Indices held across remove() go stale, because
// later entries move down by one.
String Environment::getName(int index) const
{
    if (index < 0 || index >= size())
        return String::EMPTY;
    return mEntries[static_cast<size_t>(index)].first;
}

String Environment::getValue(int index) const
{
    if (index < 0 || index >= size())
        return String::EMPTY;
    return mEntries[static_cast<size_t>(index)].second;
}

} // namespace base::core
