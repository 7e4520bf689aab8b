// The stand-in engine's model classes and free functions that Pcmlink uses.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EngineHooks.h"
#include "engine/AlsaLibInit.h"
#include "engine/core/BlockSizes.h"
#include "engine/hardware_integration/HardwareControlsDriver.h"
#include "qel/core/Transport.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"
#include "qel/preferences/AudioHostApi.h"
#include "qel/preferences/AudioHostApiPlugin.h"

namespace {

// Atomic so that it can be counted and read from different threads without a lock.
std::atomic<int> gAlsaLibInitCount{0};
// Guards gOpenedHardwareControls, which open() appends to and the getter copies.
std::mutex gHardwareControlsLock;
std::vector<std::string> gOpenedHardwareControls;

} // namespace

void AlsaLibInit()
{
    ++gAlsaLibInitCount;
}

namespace engine::core {

bool isSupportedBlockSize(int blockSize)
{
    // Accepts multiples of 16 from 16 to 8192, not just powers of two: 48 passes, 100 fails
    // because it leaves a remainder of 4. Zero and negative sizes already fail the lower bound.
    return blockSize >= 16 && blockSize <= 8192 && blockSize % 16 == 0;
}

} // namespace engine::core

namespace engine::hardware_integration {

// Keeps its arguments and nothing more; a control shows up in the test's list once open() is
// called.
HardwareControlsDriver::HardwareControlsDriver(qel::preferences::AudioHostApi* hostApi, base::core::String alsaName)
    : mHostApi(hostApi), mAlsaName(std::move(alsaName))
{
}

HardwareControlsDriver::~HardwareControlsDriver() = default;

// Touches no hardware. It appends the ALSA name to the list, so opening the same control twice
// leaves two entries.
void HardwareControlsDriver::open()
{
    std::lock_guard<std::mutex> guard(gHardwareControlsLock);
    gOpenedHardwareControls.push_back(mAlsaName.getStdString());
}

} // namespace engine::hardware_integration

namespace qel::core {

// The transport notifications and the stop request below have empty bodies, so calling these
// versions has no effect.
TransportNode::~TransportNode() = default;
void TransportNode::transportStarted() {}
void TransportNode::transportStopped() {}
void TransportNode::transportLocated() {}

Transport::~Transport() = default;
void Transport::doRequestTransportStop() {}

} // namespace qel::core

namespace qel::engine_configuration {

EngineAudioDeviceSettings::EngineAudioDeviceSettings(base::core::String deviceId, base::core::String name,
                                                     std::int32_t sampleRate, std::int32_t blockSize)
    : mDeviceId(std::move(deviceId)), mName(std::move(name)), mSampleRate(sampleRate), mBlockSize(blockSize)
{
}

EngineAudioDeviceSettings::~EngineAudioDeviceSettings() = default;

} // namespace qel::engine_configuration

namespace qel::preferences {

// The publishing calls do nothing at this level. RecordingAudioHostApi overrides them to log what
// a plug-in reports, so a plain AudioHostApi discards the device list.
AudioHostApi::AudioHostApi() = default;
AudioHostApi::~AudioHostApi() = default;
void AudioHostApi::devicesChanged() {}
void AudioHostApi::beginDeviceList() {}
void AudioHostApi::setHostApiNames(base::core::String const&, base::core::String const&) {}
void AudioHostApi::addDevice(base::core::String const&, base::core::String const&, base::core::String const&, int) {}
void AudioHostApi::beginChannels(int) {}
void AudioHostApi::addChannel(base::core::String const&, base::core::String const&, int) {}
void AudioHostApi::setSampleRates(base::core::ImmutableArrayData<double> const*, double) {}
void AudioHostApi::setBlockSizes(int, base::core::ImmutableArrayData<std::int32_t> const*) {}
void AudioHostApi::endDeviceList() {}

// Starts without a model, as the library's factory function takes no arguments.
// PluginLibrary::createPlugin hands the model over through setAudioHostApi straight after
// creation.
AudioHostApiPlugin::AudioHostApiPlugin() : mAudioHostApi(nullptr) {}
AudioHostApiPlugin::~AudioHostApiPlugin() = default;

} // namespace qel::preferences

namespace testengine {

int getAlsaLibInitCount()
{
    return gAlsaLibInitCount.load();
}

// Returns a copy made under the lock, so the caller can go through it while other controls are
// being opened.
std::vector<std::string> getOpenedHardwareControls()
{
    std::lock_guard<std::mutex> guard(gHardwareControlsLock);
    return gOpenedHardwareControls;
}

} // namespace testengine
