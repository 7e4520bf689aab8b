#pragma once

#include <vector>

#include "AlsaDeviceInfo.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"

namespace qel::preferences {

// The devices of one scan, in enumeration order. Not changed once published.
class AlsaDeviceInfos : public base::core::Object {
public:
    AlsaDeviceInfos();
    ~AlsaDeviceInfos() override;

    void add(base::core::SmartPtr<AlsaDeviceInfo> info) { mInfos.push_back(std::move(info)); }
    std::vector<base::core::SmartPtr<AlsaDeviceInfo>> const& getInfos() const { return mInfos; }

    // The first device with this id, or null.
    base::core::SmartPtr<AlsaDeviceInfo> findById(base::core::String const& id) const;

private:
    std::vector<base::core::SmartPtr<AlsaDeviceInfo>> mInfos;
};

} // namespace qel::preferences
