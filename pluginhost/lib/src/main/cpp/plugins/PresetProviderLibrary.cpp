/*
 * Keeps libraries by path, ordered from least to most recently used, and evicts from the front.
 */
#include "plugin/plugins/PresetProviderLibrary.h"

#include <algorithm>

using base::core::SmartPtr;
using base::core::String;

SmartPtr<PresetProviderLibrary> PresetProviderLibraryCache::find(String const& path)
{
    auto found = std::find_if(mEntries.begin(), mEntries.end(), [&](auto const& entry) { return entry.first == path; });
    if (found == mEntries.end()) {
        return nullptr;
    }
    // A hit moves to the back: A B C with a hit on A becomes B C A.
    std::rotate(found, found + 1, mEntries.end());
    return mEntries.back().second;
}

void PresetProviderLibraryCache::put(String const& path, SmartPtr<PresetProviderLibrary> const& library)
{
    std::erase_if(mEntries, [&](auto const& entry) { return entry.first == path; });
    mEntries.emplace_back(path, library);
    while (mEntries.size() > mCapacity) {
        mEntries.erase(mEntries.begin());
    }
}
