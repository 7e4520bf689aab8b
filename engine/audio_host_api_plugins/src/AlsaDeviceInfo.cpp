/*
 * Moves the three strings into a new record; rates, block sizes and channel counts start empty or
 * zero.
 */
#include "AlsaDeviceInfo.h"

#include <utility>

namespace qel::preferences {

AlsaDeviceInfo::AlsaDeviceInfo(base::core::String displayName, base::core::String id, base::core::String alsaName)
    : mDisplayName(std::move(displayName)), mId(std::move(id)), mAlsaName(std::move(alsaName))
{
}

AlsaDeviceInfo::~AlsaDeviceInfo() = default;

} // namespace qel::preferences
