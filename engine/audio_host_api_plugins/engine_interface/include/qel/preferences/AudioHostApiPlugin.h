#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/EngineApi.h"
#include "engine/IoDevice.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"

namespace qel::preferences {

class AudioHostApi;

// Base of the object a host API plug-in hands to the engine. The engine sets the model
// before it calls `initialize`; every operation runs on the engine's calling thread.
class ENGINE_API AudioHostApiPlugin : public base::core::Object {
public:
    AudioHostApiPlugin();
    ~AudioHostApiPlugin() override;

    virtual void initialize() = 0;
    // Called when the engine has applied new device settings.
    virtual void deviceSettingsApplied() = 0;
    virtual void scanForDevices() = 0;
    virtual void publishDevices() = 0;
    virtual base::core::String getDeviceDisplayName(base::core::String const& deviceId) = 0;
    virtual base::core::SmartPtr<engine::IoDevice> createIoDevice(
        qel::engine_configuration::EngineAudioDeviceSettings* settings) = 0;
    // Debug request of the engine: make the plug-in crash.
    virtual void crash() = 0;

    // The plug-in's model (not owned).
    AudioHostApi* getAudioHostApi() const { return mAudioHostApi; }
    void setAudioHostApi(AudioHostApi* audioHostApi) { mAudioHostApi = audioHostApi; }

private:
    AudioHostApi* mAudioHostApi;
};

// The entry point every host API plug-in exports.
using CreateAudioHostApiPluginFunction = AudioHostApiPlugin* (*)();

} // namespace qel::preferences
