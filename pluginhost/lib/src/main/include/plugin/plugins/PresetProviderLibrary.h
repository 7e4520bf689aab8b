#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/core/OutputStream.h"
#include "base/core/RefCountable.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

// A plug-in library seen as its set of preset providers, as the metadata service lists
// and scans them. Provider calls arrive on the calling thread: one thread at a time
// uses a library, and the providers end on the thread that opened it.
class PresetProviderLibrary : public base::core::RefCountable {
public:
    // The record of every provider, in the library's order.
    virtual void writeProviders(base::core::OutputStream& out) const = 0;
    // True when a provider's id is exactly `providerId`.
    virtual bool hasProvider(base::core::String const& providerId) const = 0;
    // The metadata records of one location, from the provider `providerId`, which exists.
    virtual void writePresetMetadata(base::core::String const& providerId, base::core::String const& location,
                                     base::core::OutputStream& out) = 0;
};

// The libraries the metadata service has opened, by path; the least recently used
// is dropped beyond `capacity`, so a long session does not exhaust a 32-bit process.
class PresetProviderLibraryCache {
public:
    static constexpr size_t CAPACITY = 16;

    explicit PresetProviderLibraryCache(size_t capacity = CAPACITY) : mCapacity(capacity) {}

    // The cached library (now the most recently used), or null.
    base::core::SmartPtr<PresetProviderLibrary> find(base::core::String const& path);
    // Replaces an entry of the same path; drops the least recently used beyond the capacity.
    void put(base::core::String const& path, base::core::SmartPtr<PresetProviderLibrary> const& library);
    void clear() { mEntries.clear(); }
    size_t size() const { return mEntries.size(); }

private:
    size_t mCapacity;
    std::vector<std::pair<base::core::String, base::core::SmartPtr<PresetProviderLibrary>>> mEntries; // most recent last
};
