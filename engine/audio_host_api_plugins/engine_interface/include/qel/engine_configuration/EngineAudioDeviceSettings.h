#pragma once

#include <cstdint>

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/EngineApi.h"

namespace qel::engine_configuration {

// What the user chose for an audio device: which one, at what rate and block size.
class ENGINE_API EngineAudioDeviceSettings : public base::core::Object {
public:
    EngineAudioDeviceSettings(base::core::String deviceId, base::core::String name, std::int32_t sampleRate,
                              std::int32_t blockSize);
    ~EngineAudioDeviceSettings() override;

    base::core::String const& getDeviceId() const { return mDeviceId; }
    base::core::String const& getName() const { return mName; }
    std::int32_t getSampleRate() const { return mSampleRate; }   // 0: the device chooses
    std::int32_t getBlockSize() const { return mBlockSize; }     // 0: the device chooses

private:
    base::core::String mDeviceId;
    base::core::String mName;
    std::int32_t mSampleRate;
    std::int32_t mBlockSize;
};

} // namespace qel::engine_configuration
