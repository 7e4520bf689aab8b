/*
 * Searches the scan's devices linearly by id; the result shares ownership, so it stays valid after
 * the list is released.
 */
#include "AlsaDeviceInfos.h"

namespace qel::preferences {

AlsaDeviceInfos::AlsaDeviceInfos() = default;

AlsaDeviceInfos::~AlsaDeviceInfos() = default;

base::core::SmartPtr<AlsaDeviceInfo> AlsaDeviceInfos::findById(base::core::String const& id) const
{
    for (auto const& info : mInfos) {
        if (info->mId == id) {
            return info;
        }
    }
    return nullptr;
}

} // namespace qel::preferences
