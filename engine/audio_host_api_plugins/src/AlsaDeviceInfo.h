#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/String.h"

namespace qel::preferences {

// What a scan found out about one ALSA PCM device. Filled by the scan, read-only after.
class AlsaDeviceInfo : public base::core::Object {
public:
    AlsaDeviceInfo(base::core::String displayName, base::core::String id, base::core::String alsaName);
    ~AlsaDeviceInfo() override;

    base::core::String mDisplayName;      // trimmed, shown to the user
    base::core::String mId;               // stable across card renumbering: holds no card index
    base::core::String mAlsaName;         // "hw:<card>,<device>"
    std::vector<double> mSampleRates;     // ascending
    std::int32_t mDefaultBlockSize = 0;   // -1 when no supported size is 256 or more
    std::vector<std::int32_t> mBlockSizes; // ascending
    std::int32_t mInputChannels = 0;      // 0 when the capture probe failed
    std::int32_t mOutputChannels = 0;     // 0 when the playback probe failed
};

} // namespace qel::preferences
