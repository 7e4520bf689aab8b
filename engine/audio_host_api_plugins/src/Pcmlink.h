#pragma once

#include "AlsaDeviceInfos.h"
#include "base/core/SmartPtr.h"
#include "qel/preferences/AudioHostApiPlugin.h"

namespace qel::preferences {

// The ALSA host API plug-in object the engine gets from createAudioHostApiPlugin.
// Engine thread only.
class Pcmlink : public AudioHostApiPlugin {
public:
    Pcmlink();
    ~Pcmlink() override;

    void doDeleteObject() override;
    void initialize() override;
    void deviceSettingsApplied() override;
    void scanForDevices() override;
    void publishDevices() override;
    base::core::String getDeviceDisplayName(base::core::String const& deviceId) override;
    base::core::SmartPtr<engine::IoDevice> createIoDevice(
        qel::engine_configuration::EngineAudioDeviceSettings* settings) override;
    void crash() override;

    // The current device list; null before the first scan.
    base::core::SmartPtr<AlsaDeviceInfos> getDevices() const;

private:
    base::core::SmartPtr<AlsaDeviceInfos> mDevices;
    bool mInitialized = false;   // registered with the device monitor
};

} // namespace qel::preferences
